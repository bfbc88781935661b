// The first page script: its console line marks when page code starts running.
console.log('wendro-first-script ' + Date.now());
