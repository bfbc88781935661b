export * from './common';
export * from './identity';
export * from './conversations';
export * from './work';
export { z } from './zod';
