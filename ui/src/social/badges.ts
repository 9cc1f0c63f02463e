// Member badges as shown on profiles, in the friends panel and on the voice page.
export const BADGE_LABELS: Record<string, string> = {
  none: 'Üye',
  bronze: 'Bronz',
  silver: 'Gümüş',
  gold: 'Altın',
  platinum: 'Platin',
};

export function badgeLabel(badge?: string | null): string {
  const b = badge || 'none';
  return Object.prototype.hasOwnProperty.call(BADGE_LABELS, b) ? BADGE_LABELS[b] : b;
}
