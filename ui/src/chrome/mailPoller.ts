// The session watcher starts and stops the mail health poller through here.
export { mailPolling, startMailPolling, stopMailPolling } from '../mail/poller';
