import { describe, expect, it } from 'vitest';
import { DATE_TIME_FORMAT_ERROR, DATE_TIME_PAST_ERROR, parseLocalDateTime } from './dateInput';

// The tests run in Europe/Istanbul (UTC+3 all year).
const NOW = Date.parse('2026-12-17T09:30:00Z'); // 12:30 local

describe('expiry typed in the Turkish form', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['17.12.2026 12:31', '2026-12-17T09:31:00.000Z'],
    [' 1.1.2027 0:05 ', '2026-12-31T21:05:00.000Z'],
    ['29/02/2028 23:59', '2028-02-29T20:59:00.000Z'],
    ['05.03.2027 08.15', '2027-03-05T05:15:00.000Z'],
  ])('%j is %s', (text, iso) => {
    const r = parseLocalDateTime(text, NOW);
    expect(r.ok && (r.date ? r.date.toISOString() : null)).toBe(iso);
  });

  it.each([
    ['12/17/2026, 12:30', DATE_TIME_FORMAT_ERROR],
    ['2026-12-18T10:00', DATE_TIME_FORMAT_ERROR],
    ['31.02.2027 10:00', DATE_TIME_FORMAT_ERROR],
    ['18.13.2026 10:00', DATE_TIME_FORMAT_ERROR],
    ['18.12.2026 24:00', DATE_TIME_FORMAT_ERROR],
    ['18.12.2026 10:60', DATE_TIME_FORMAT_ERROR],
    ['18.12.2026', DATE_TIME_FORMAT_ERROR],
    ['17.12.2026 12:30', DATE_TIME_PAST_ERROR],
    ['01.01.2020 10:00', DATE_TIME_PAST_ERROR],
  ])('%j is refused: %s', (text, error) => {
    expect(parseLocalDateTime(text, NOW)).toEqual({ ok: false, error });
  });
});
