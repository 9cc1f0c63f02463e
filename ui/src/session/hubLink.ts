// What a hub connection takes from the service: messages up to a bound, texts
// cut to what the page shows, and reconnections that slow down while
// connections keep dying young.
import { JsonHubProtocol, LogLevel, type HubMessage, type ILogger, type IRetryPolicy, type RetryContext } from '@microsoft/signalr';

// Characters of one received message. The service's own default for what it
// accepts is 32 KB; its pushes (a page of mirrors, a chat message, a clipboard
// item whose long text it cuts at 1,000) stay far under this.
export const HUB_MESSAGE_MAX = 1 << 20;
// The longest text of a pushed record the page keeps (a chat message shows whole).
export const HUB_TEXT_MAX = 4000;
// Records nest this deep at most; deeper values are dropped.
const HUB_DEPTH_MAX = 24;

const RS = '\x1e';

// The JSON protocol, but a record longer than the bound is dropped before it
// is parsed: parsing and drawing a 16 MiB toast cost the window gigabytes.
export class BoundedJsonHubProtocol extends JsonHubProtocol {
  dropped = 0;

  constructor(private readonly max = HUB_MESSAGE_MAX) {
    super();
  }

  override parseMessages(input: string, logger: ILogger): HubMessage[] {
    if (typeof input !== 'string' || input.length <= this.max) return super.parseMessages(input, logger);
    const kept: string[] = [];
    for (let at = 0; at < input.length; ) {
      let end = input.indexOf(RS, at);
      if (end < 0) end = input.length;
      if (end - at <= this.max) kept.push(input.slice(at, end + 1));
      else {
        this.dropped++;
        logger.log(LogLevel.Warning, `hub message of ${end - at} characters dropped (bound ${this.max})`);
      }
      at = end + 1;
    }
    return kept.length ? super.parseMessages(kept.join(''), logger) : [];
  }
}

// A text of at most `max` characters, its end marked when it was cut.
export function cutText(s: string, max: number): string {
  if (s.length <= max) return s;
  let end = max - 1;
  const c = s.charCodeAt(end - 1);
  if (c >= 0xd800 && c <= 0xdbff) end--;
  return s.slice(0, end) + '…';
}

// A pushed record with every text cut to `max`; `cut` tells whether one was.
export function cutTexts(v: unknown, max = HUB_TEXT_MAX): { value: unknown; cut: boolean } {
  let cut = false;
  const walk = (x: unknown, depth: number): unknown => {
    if (typeof x === 'string') {
      if (x.length <= max) return x;
      cut = true;
      return cutText(x, max);
    }
    if (x === null || typeof x !== 'object') return x;
    if (depth >= HUB_DEPTH_MAX) {
      cut = true;
      return null;
    }
    if (Array.isArray(x)) return x.map((e) => walk(e, depth + 1));
    const out: Record<string, unknown> = {};
    for (const [k, e] of Object.entries(x)) out[k] = walk(e, depth + 1);
    return out;
  };
  const value = walk(v, 0);
  return { value, cut };
}

export const RECONNECT_DELAYS_MS = [0, 2000, 5000, 10000, 30000];
// A connection that ends sooner than this after it was made died young.
export const YOUNG_MS = 60_000;
// Each pause is its step's delay times 1 ± this.
export const JITTER = 0.25;

// The client starts every loss from its first delay, so a service that accepts
// the handshake and drops the socket would be called again at once, for good.
// Losses of young connections carry on up the delays instead (staying at the
// last), and a connection that lived long starts over; the fifth failed
// attempt of one loss still gives up.
export class HubRetryPolicy implements IRetryPolicy {
  private connectedAt = -Infinity;
  private young = 0;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private readonly random: () => number = () => Math.random(),
  ) {}

  connected(): void {
    this.connectedAt = this.now();
  }

  nextRetryDelayInMilliseconds(ctx: RetryContext): number | null {
    if (ctx.previousRetryCount >= RECONNECT_DELAYS_MS.length) return null;
    if (ctx.previousRetryCount === 0) {
      // the time since the loss is in the context; the connection lived until then
      const lived = this.now() - ctx.elapsedMilliseconds - this.connectedAt;
      this.young = lived < YOUNG_MS ? this.young + 1 : 0;
    }
    const step = Math.min(ctx.previousRetryCount + Math.max(0, this.young - 1), RECONNECT_DELAYS_MS.length - 1);
    const base = RECONNECT_DELAYS_MS[step];
    return Math.round(base * (1 - JITTER + 2 * JITTER * this.random()));
  }
}
