// One-way word between the page's parts: a part says what happened, the parts built after it
// listen. A part so never holds one built after it, and the parts are built in one order.
export function news<A extends unknown[] = []>() {
  const listeners: ((...a: A) => unknown)[] = [];
  return {
    listen(f: (...a: A) => unknown) {
      listeners.push(f);
    },
    // In the order the listeners came; settles once every answer has.
    async tell(...a: A): Promise<void> {
      await Promise.all(listeners.map((f) => f(...a)));
    },
  };
}
