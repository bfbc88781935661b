// The same fan-out relay on the npm socket.io server, for side-by-side figures.
import { createServer } from 'node:http';
import { Server } from 'socket.io';

const port = Number(process.argv[process.argv.indexOf('--port') + 1] || 0);
const http = createServer();
const io = new Server(http, { path: '/socket.io/', transports: ['websocket', 'polling'] });
io.on('connection', (socket) => {
  socket.join('all');
  socket.on('send', (...args) => io.to('all').emit('msg', ...args));
});
http.listen(port, '127.0.0.1', () => {
  console.log(`listening on ${http.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));
