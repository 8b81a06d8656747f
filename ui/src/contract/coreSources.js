// The core's command table as the manifest holds it; for tests only (the page's bundle never imports it).
import manifest from './commands.json';

/** @type {import('./commandTable.js').Manifest} */
export const MANIFEST = /** @type {any} */ (manifest);
