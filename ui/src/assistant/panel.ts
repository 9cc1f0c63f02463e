// State of the floating assistant panel, shared by the frame, the mobile
// navigation and the reply notifier.
import { reactive } from 'vue';

export const assistantPanel = reactive({
  panelMin: true,
  unseen: 0,
  docked: false,
  open() {
    this.docked = false;
    this.panelMin = false;
    this.unseen = 0;
  },
  minimize() {
    this.panelMin = true;
  },
  toggle() {
    if (this.panelMin) this.open();
    else this.minimize();
  },
  dock() {
    this.docked = true;
  },
});
