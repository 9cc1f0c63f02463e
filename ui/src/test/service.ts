// The fake service's control API, for tests.
export const SERVICE = process.env.QUORIN_FAKE_SERVICE as string;

export async function control(method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(SERVICE + '/__test' + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

export const fault = (f: Record<string, unknown>) => control('POST', '/fault', f);
export const clearFaults = () => control('DELETE', '/fault');
export const requestLog = () => control('GET', '/log') as Promise<{ method: string; path: string; query: Record<string, string>; headers: Record<string, string>; body: string }[]>;
export const clearLog = () => control('DELETE', '/log');

// Waits for a condition driven by real I/O (no fixed sleeps).
export async function until<T>(fn: () => T | Promise<T>, what = 'condition', timeoutMs = 10_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}
