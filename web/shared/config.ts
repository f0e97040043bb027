// Build settings, fixed when the interface is built (vite.config.ts).
export const BACKEND_URL: string = __TAVRIN_BACKEND_URL__.replace(/\/+$/, '');
export const BACKEND_KEY: string = __TAVRIN_BACKEND_KEY__;
export const APP_VERSION: string = __TAVRIN_VERSION__;
