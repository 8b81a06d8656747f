// Every external address of the product is kept in one header; the page reads them from its text.
import header from '../../../src/core/external_addresses.h?raw';

// Both forms the header declares: `std::string_view kName = "…"` and `const char* kName = "…"`.
const DECLARATION =
  /inline\s+constexpr\s+(?:std::string_view\s+|const\s+char\s*\*\s*)(k\w+)\s*=\s*"([^"]*)"/g;

// name → address for each constant of a header's text.
/**
 * @param {string} text
 * @returns {Readonly<Record<string, string | undefined>>}
 */
export function readAddresses(text) {
  /** @type {Record<string, string>} */
  const found = {};
  for (const [, name, value] of String(text).matchAll(DECLARATION)) found[name] = value;
  return Object.freeze(found);
}

export const ADDRESSES = readAddresses(header);
