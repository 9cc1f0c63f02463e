// Keeping a media element in step with the room's playback: the expected
// position, suppression of the element's own events while the page moves it,
// sending, receiving, the initial alignment and the drift check.
import { API_BASE } from '../config';
import type { PlaybackPush, WpRoom } from './store';

export interface MediaLike {
  currentTime: number;
  paused: boolean;
  playbackRate: number;
  play(): Promise<void> | void;
  pause(): void;
}

export const RATES = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];
export const SEEK_THRESHOLD = 0.5;
export const DRIFT_THRESHOLD = 1.5;
export const DRIFT_EVERY_MS = 3000;
export const AUTOPLAY_REFUSED = 'Oynatmak için ▶ butonuna basın (autoplay engellendi)';

export const clockOffset = (localArrival: number, serverNowMs?: number | null) => (serverNowMs ? localArrival - serverNowMs : 0);

export function expectedPosition(room: WpRoom, localNow: number, offset: number): number {
  if (!room.playbackPlaying) return room.playbackTime;
  const elapsed = Math.max(0, (localNow - offset - room.playbackUpdatedAtMs) / 1000);
  return room.playbackTime + elapsed * (room.playbackRate || 1);
}

export function videoSrc(room: WpRoom | null, o: { isHost: boolean; authToken: string | null; sessionToken: string | null }): string {
  if (!room?.currentFileStreamId) return '';
  const base = `${API_BASE}/storage/preview/${encodeURIComponent(room.currentFileStreamId)}`;
  if (o.isHost && o.authToken) return base + '?token=' + encodeURIComponent(o.authToken);
  if (o.sessionToken) return base + '?wpToken=' + encodeURIComponent(o.sessionToken);
  return base;
}

export const rateMarked = (rate: number, roomRate: number | null | undefined) => Math.abs(rate - (roomRate || 1)) <= 0.01;

export interface SyncDeps {
  el(): MediaLike | null;
  room(): WpRoom | null;
  canControl(): boolean;
  send(playing: boolean, time: number, rate: number): void;
  now(): number;
  offset(): number;
  flash(text: string): void;
}

export class RoomSync {
  suppressed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private drift: ReturnType<typeof setInterval> | null = null;
  constructor(private d: SyncDeps) {}

  suppress(ms: number) {
    this.suppressed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.suppressed = false;
      this.timer = null;
    }, ms);
  }

  // The element's own events.
  elementEvent(kind: 'play' | 'pause' | 'seeked' | 'ratechange') {
    const el = this.d.el();
    const room = this.d.room();
    if (this.suppressed || !el || !room || !this.d.canControl()) return;
    const playing = kind === 'play' ? true : kind === 'pause' ? false : !el.paused;
    this.d.send(playing, el.currentTime, el.playbackRate);
  }

  receive(p: PlaybackPush) {
    const el = this.d.el();
    if (!el) return;
    this.suppress(400);
    if (Math.abs(el.currentTime - p.time) > SEEK_THRESHOLD) el.currentTime = p.time;
    if (p.playing && el.paused) void Promise.resolve(el.play()).catch(() => {});
    else if (!p.playing && !el.paused) el.pause();
    if (p.rate != null && Math.abs(el.playbackRate - p.rate) > 0.01) el.playbackRate = p.rate;
  }

  roomRateChanged(rate: number) {
    const el = this.d.el();
    if (!el || Math.abs(el.playbackRate - rate) <= 0.01) return;
    this.suppress(400);
    el.playbackRate = rate;
  }

  async align() {
    const el = this.d.el();
    const room = this.d.room();
    if (!el || !room || !room.currentFileStreamId) return;
    this.suppress(800);
    if (room.playbackRate && Math.abs(el.playbackRate - room.playbackRate) > 0.01) el.playbackRate = room.playbackRate;
    const want = expectedPosition(room, this.d.now(), this.d.offset());
    if (Math.abs(el.currentTime - want) > SEEK_THRESHOLD) el.currentTime = want;
    if (room.playbackPlaying && el.paused) {
      try {
        await el.play();
      } catch {
        this.d.flash(AUTOPLAY_REFUSED);
      }
    } else if (!room.playbackPlaying && !el.paused) el.pause();
  }

  driftTick() {
    const el = this.d.el();
    const room = this.d.room();
    if (!el || !room || this.d.canControl() || !room.playbackPlaying) return;
    const want = expectedPosition(room, this.d.now(), this.d.offset());
    if (want > 0 && Math.abs(el.currentTime - want) > DRIFT_THRESHOLD) {
      this.suppress(400);
      el.currentTime = want;
    }
  }
  startDrift() {
    if (!this.drift) this.drift = setInterval(() => this.driftTick(), DRIFT_EVERY_MS);
  }
  stop() {
    if (this.drift) clearInterval(this.drift);
    if (this.timer) clearTimeout(this.timer);
    this.drift = this.timer = null;
  }
}
