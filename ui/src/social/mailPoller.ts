// The mail health poller's switch, driven by the session watcher; the mail area
// runs the poll itself.
let running = false;
export function startMailPolling() {
  running = true;
}
export function stopMailPolling() {
  running = false;
}
export function mailPolling() {
  return running;
}
