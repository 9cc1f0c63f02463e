// Abuse report reasons: the service's list, or these when it gives none.
export interface Reason { key: string; text: string }

export const BUILT_IN_REASONS: Reason[] = [
  { key: 'illegal', text: 'Yasa dışı içerik' },
  { key: 'copyright', text: 'Telif ihlali' },
  { key: 'spam', text: 'Spam / zararlı yazılım' },
  { key: 'privacy', text: 'Kişisel veri / gizlilik' },
  { key: 'other', text: 'Diğer' },
];

// A reason as the service lists it: its key and its texts under several names.
export type WireReason = { id?: unknown; code?: unknown; tr?: unknown; label?: unknown; en?: unknown } | null;

export function reasonsOf(data: unknown): Reason[] {
  const held = (data as { reasons?: unknown } | null)?.reasons;
  const list: unknown[] = Array.isArray(data) ? data : data && typeof data === 'object' && Array.isArray(held) ? held : [];
  const out = (list as WireReason[]).filter((r): r is NonNullable<WireReason> => !!r && typeof r === 'object').map((r) => {
    const key = String(r.id ?? r.code ?? 'other');
    return { key, text: String(r.tr || r.label || r.en || key) };
  });
  return out.length ? out : BUILT_IN_REASONS;
}

// The report's body: details and e-mail only when given, e-mail only when signed out.
export function reportBody(o: { url: string; kind?: string; fileRef?: string; reason: string; details: string; email: string; signedIn: boolean }) {
  const body: Record<string, unknown> = { url: o.url, reason: o.reason };
  if (o.kind !== undefined) body.kind = o.kind;
  if (o.fileRef !== undefined) body.fileRef = o.fileRef;
  const details = o.details.trim();
  if (details) body.details = details;
  const email = o.email.trim();
  if (!o.signedIn && email) body.email = email;
  return body;
}
