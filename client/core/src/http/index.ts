export * from './api_error';
export * from './error_text';
export * from './http_client';
export * from './wa_privacy';
export * from './uploads';
