export * from './common';
export * from './identity';
export * from './conversations';
export * from './work';
export { z } from './zod';
export * from './work_requests';
export * from './emoji';
export * from './system_message';
export * from './device';
