// The size texts of the storage and sharing pages; each page has its own rule.
import { byteSize } from '../pagekit/format';

// The file manager and shared-with-me: at most one decimal, none when ".0"; empty for zero.
export const storageSize = (bytes?: number | null) => byteSize(bytes, { trim: true, empty: '' });

// Quick share and the properties dialog: at most two decimals, no trailing zeros.
export const twoDecimalSize = (bytes?: number | null) => byteSize(bytes, { decimals: 2, trim: true });

// The quick-share history: bytes whole, one decimal above.
export const historySize = (bytes?: number | null) => byteSize(bytes, { wholeBytes: true });

// Upload boxes: up to GB; under 10 one decimal above bytes, else rounded.
export const boxSize = (bytes?: number | null) => byteSize(bytes, { tenths: true, maxUnit: 3 });

// The download list and the public page: always one decimal, bytes too.
export const oneDecimalSize = (bytes?: number | null) => byteSize(bytes);
