// The one text for a failed storage or sharing request.
import { SUPPORT_EMAIL } from '../config';

export const LEGAL_REMOVAL_NOTICE = 'Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için: ' + SUPPORT_EMAIL;

export function shareErrorText(r: { status?: number; error?: string }, fallback: string): string {
  if (r.status === 451 || (r.error || '').includes('HTTP 451')) return LEGAL_REMOVAL_NOTICE;
  if (r.status === 429) return 'Çok sık istek; biraz sonra tekrar dene';
  if (r.status === 0) return 'Sunucuya ulaşılamadı';
  return r.error || fallback;
}

export const storageErrorText = shareErrorText;
