// Builds the bench page; run from web/ so that its node_modules serve the page (bench/restaurant.mjs).
import { page_config } from '../page_vite.mts';

export default page_config(new URL('./', import.meta.url).pathname);
