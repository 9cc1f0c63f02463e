// A non-empty text field of a parsed answer body, or undefined.
export function bodyText(body: unknown, key: string): string | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const v = (body as Record<string, unknown>)[key];
  return typeof v === 'string' && v ? v : undefined;
}
