import { describe, expect, it } from 'vitest';
import { badgeLabel } from '../social/badges';
import {
  activityLabel, avatarRefusal, bytesText, emailLooksValid, formOf, monthChoices, normaliseCode, passwordRefusal, platformOf,
  profileBody, profileChanged, quotaLevel, quotaLine, quotaShare, savingLine, sizeOf, timeSince,
} from './format';

describe('profile rules', () => {
  const loaded = { username: 'ali', bio: undefined, isProfilePublic: undefined };
  it.each([
    ['the loaded form', formOf(loaded), false],
    ['absent bio equals ""', { ...formOf(loaded), bio: '' }, false],
    ['absent flags equal true', { ...formOf(loaded), allowGroupInvites: true }, false],
    ['a flag switched off', { ...formOf(loaded), isProfilePublic: false }, true],
    ['a bio typed', { ...formOf(loaded), bio: 'x' }, true],
    ['the name changed', { ...formOf(loaded), username: 'ali2' }, true],
  ])('changed test: %s', (_n, form, want) => {
    expect(profileChanged(loaded, form)).toBe(want);
  });

  it('refuses a short trimmed name and sends trimmed fields', () => {
    expect(profileBody({ ...formOf(null), username: 'ab ' })).toStrictEqual({ error: 'Kullanıcı adı en az 3 karakter' });
    expect(profileBody({ ...formOf(null), username: ' ali ', bio: ' merhaba ' })).toStrictEqual({
      body: { username: 'ali', bio: 'merhaba', isProfilePublic: true, allowGroupInvites: true, allowWorkspaceInvites: true },
    });
  });

  it.each([
    [' a@b.co', false],
    ['a@b.co ', false],
    ['a@b', false],
    ['a b@c.de', false],
    ['a@@b.co', false],
    ['a@b.co', true],
  ])('e-mail %j as typed: %s', (typed, ok) => {
    expect(emailLooksValid(typed)).toBe(ok);
  });

  it.each([
    ['1234567', '1234567', 'Yeni şifre en az 8 karakter'],
    ['12345678', '12345679', 'Yeni şifreler eşleşmiyor'],
    ['12345678', '12345678', null],
  ])('new password %s / %s', (a, b, want) => {
    expect(passwordRefusal(a, b)).toBe(want);
  });

  const MiB = 1024 * 1024;
  it.each([
    ['6 MB PNG', 'image/png', 6 * MiB, 'Avatar en fazla 5 MB olabilir'],
    ['4 MB SVG', 'image/svg+xml', 4 * MiB, 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir'],
    ['upper-case type', 'IMAGE/PNG', 1000, null],
    ['exactly 5 MiB', 'image/webp', 5 * MiB, null],
    ['one byte more', 'image/jpeg', 5 * MiB + 1, 'Avatar en fazla 5 MB olabilir'],
    ['no type', '', 10, 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir'],
  ])('picture: %s', (_n, type, size, want) => {
    expect(avatarRefusal({ type, size })).toBe(want);
  });

  it('normalises two-factor codes', () => {
    expect(normaliseCode('123 456')).toBe('123456');
    expect(normaliseCode(' 12\t34 5 ')).toBe('12345');
  });
});

describe('formatting', () => {
  it.each([
    [undefined, '—'],
    [0, '0 B'],
    [500, '500 B'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [1024 ** 3, '1.0 GB'],
    [1024 ** 6 * 3, '3072 PB'],
  ])('bytes %s', (n, want) => {
    expect(bytesText(n as number)).toBe(want);
  });

  const now = Date.parse('2026-12-15T12:00:00Z');
  it.each([
    ['59 s', 59, 'az önce'],
    ['90 s', 90, '1 dk önce'],
    ['59 min', 59 * 60, '59 dk önce'],
    ['3 h', 3 * 3600, '3 sa önce'],
  ])('time since %s', (_n, s, want) => {
    expect(timeSince(new Date(now - s * 1000).toISOString(), now)).toBe(want);
  });
  it('time since a day or more is the date; none is a dash', () => {
    const t = timeSince(new Date(now - 25 * 3600 * 1000).toISOString(), now);
    expect(t).toMatch(/2026/);
    expect(t).not.toMatch(/önce/);
    expect(timeSince(null, now)).toBe('—');
  });

  it.each([
    ['percent clamps', { percent: 120 }, 100, 'Kotanın %100\'i'],
    ['negative percent clamps', { percent: -3 }, 0, 'Kotanın %0\'i'],
    ['no quota', { quotaMb: 0, bytes: 5 }, null, 'Kota: sınırsız'],
    ['absent quota', { bytes: 5 }, null, 'Kota: sınırsız'],
    ['full quota', { quotaMb: 1024, bytes: 1024 ** 3 }, 100, 'Kotanın %100\'i (1.0 GB)'],
    ['half', { quotaMb: 2048, bytes: 1024 ** 3 }, 50, 'Kotanın %50\'i (2.0 GB)'],
  ])('quota: %s', (_n, s, share, line) => {
    expect(quotaShare(s)).toBe(share);
    expect(quotaLine(s)).toBe(line);
  });
  it.each([
    [80, 'ok'],
    [80.5, 'warning'],
    [95, 'warning'],
    [95.1, 'danger'],
    [100, 'danger'],
  ])('quota level at %s', (share, level) => {
    expect(quotaLevel(share)).toBe(level);
  });

  it('saving line only when logical exceeds stored', () => {
    expect(savingLine({ storedBytes: 1024, logicalBytes: 4096 })).toBe('Blok tekilleştirme kazancı: 3.0 KB (%75)');
    expect(savingLine({ storedBytes: 4096, logicalBytes: 4096 })).toBeNull();
    expect(savingLine({})).toBeNull();
  });
  it('the service text wins over the count', () => {
    expect(sizeOf('1,2 GB', 5)).toBe('1,2 GB');
    expect(sizeOf(undefined, 1536)).toBe('1.5 KB');
    expect(sizeOf('', 500)).toBe('500 B');
  });

  it('month list crosses a year boundary, newest first', () => {
    const m = monthChoices(new Date(2026, 1, 10));
    expect(m.map((x) => x.value)).toEqual(['2026-02', '2026-01', '2025-12', '2025-11', '2025-10', '2025-09']);
    expect(m[0].label).toBe('Şubat 2026');
    expect(m[2].label).toBe('Aralık 2025');
  });

  it.each([
    ['login', 'Giriş yapıldı'],
    ['2fa_recovery_regen', 'Kurtarma kodları yenilendi'],
    ['token_refresh', 'Oturum yenilendi'],
    ['something_new', 'something_new'],
    ['toString', 'toString'],
  ])('activity %s', (k, want) => {
    expect(activityLabel(k)).toBe(want);
  });
  it.each([
    ['windows', 'pi-microsoft', 'Windows'],
    ['macos', 'pi-apple', 'macOS'],
    ['ios', 'pi-mobile', 'iOS'],
    ['web', 'pi-globe', 'Web'],
    ['freebsd', 'pi-desktop', 'freebsd'],
    ['', 'pi-desktop', '?'],
    [null, 'pi-desktop', '?'],
  ])('platform %s', (p, icon, label) => {
    expect(platformOf(p)).toStrictEqual({ icon, label });
  });
  it.each([
    [undefined, 'Üye'],
    ['none', 'Üye'],
    ['gold', 'Altın'],
    ['platinum', 'Platin'],
    ['diamond', 'diamond'],
  ])('badge %s', (b, want) => {
    expect(badgeLabel(b)).toBe(want);
  });
});
