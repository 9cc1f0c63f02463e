// The pending two-factor token travels between the sign-in pages in memory
// only: never in the address, the history or on disk.
let pending: string | null = null;
export function handOverPendingToken(t: string | null) {
  pending = t;
}
export function takePendingToken(): string | null {
  const t = pending;
  pending = null;
  return t;
}
