import { NullLogger, type InvocationMessage } from '@microsoft/signalr';
import { describe, expect, it } from 'vitest';
import { BoundedJsonHubProtocol, HubRetryPolicy, cutTexts } from './hubLink';

const rec = (target: string, text: string) => JSON.stringify({ type: 1, target, arguments: [text] }) + '\x1e';

describe('BoundedJsonHubProtocol', () => {
  it('drops the records over the bound and keeps the others of the same frame', () => {
    const p = new BoundedJsonHubProtocol(100);
    const frame = rec('A', 'a') + rec('Big', 'x'.repeat(200)) + rec('B', 'b');
    const got = p.parseMessages(frame, NullLogger.instance) as InvocationMessage[];
    expect(got.map((m) => m.target)).toEqual(['A', 'B']);
    expect(p.dropped).toBe(1);
    expect(p.parseMessages(rec('Big', 'x'.repeat(200)), NullLogger.instance)).toEqual([]);
  });
});

describe('cutTexts', () => {
  it('cuts every text of a record, at any depth, without splitting a character', () => {
    const { value, cut } = cutTexts({ a: 'x'.repeat(10), b: [{ c: 'y'.repeat(3) }, 7, null], d: 'z'.repeat(4) + '😀😀' }, 6);
    expect(value).toEqual({ a: 'xxxxx…', b: [{ c: 'yyy' }, 7, null], d: 'zzzz…' });
    expect(cut).toBe(true);
    expect(cutTexts({ a: 'short', n: [1, 2] }, 6)).toEqual({ value: { a: 'short', n: [1, 2] }, cut: false });
  });

  it('drops what nests deeper than any record of the service', () => {
    let deep: unknown = 'end';
    for (let i = 0; i < 40; i++) deep = [deep];
    expect(cutTexts(deep).cut).toBe(true);
  });
});

describe('HubRetryPolicy', () => {
  // Each loss: how long the connection had lived (ms), then the pauses asked for its attempts.
  const CASES: { what: string; losses: { lived: number; pauses: (number | null)[] }[] }[] = [
    {
      what: 'a loss after a long life starts from the first delay and gives up after the fifth attempt',
      losses: [{ lived: 600_000, pauses: [0, 2000, 5000, 10000, 30000, null] }],
    },
    {
      what: 'connections dying young climb the delays loss after loss and stay at the last',
      losses: [
        { lived: 100, pauses: [0] },
        { lived: 100, pauses: [2000] },
        { lived: 100, pauses: [5000, 10000] },
        { lived: 100, pauses: [10000] },
        { lived: 100, pauses: [30000] },
        { lived: 100, pauses: [30000] },
      ],
    },
    {
      what: 'a connection that lived long starts over',
      losses: [
        { lived: 100, pauses: [0] },
        { lived: 100, pauses: [2000] },
        { lived: 120_000, pauses: [0, 2000] },
      ],
    },
  ];
  it.each(CASES)('$what', ({ losses }) => {
    let now = 1_000_000;
    const policy = new HubRetryPolicy(() => now, () => 0.5);
    for (const loss of losses) {
      policy.connected();
      now += loss.lived;
      let elapsed = 0;
      const got = loss.pauses.map((_, i) => {
        const d = policy.nextRetryDelayInMilliseconds({ previousRetryCount: i, elapsedMilliseconds: elapsed, retryReason: new Error('lost') });
        elapsed += d ?? 0;
        now += d ?? 0;
        return d;
      });
      expect(got).toEqual(loss.pauses);
    }
  });

  it('spreads each pause by a quarter either way', () => {
    const at = (r: number) => new HubRetryPolicy(() => 0, () => r).nextRetryDelayInMilliseconds({ previousRetryCount: 1, elapsedMilliseconds: 0, retryReason: new Error('x') });
    expect([at(0), at(1)]).toEqual([1500, 2500]);
  });
});
