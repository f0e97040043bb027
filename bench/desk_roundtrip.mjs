// desk_act round trip ("cursor_position") and stop latency (desk_stop during a "wait" to its
// answer), timed inside a page of the real program with performance.now(). Medians in ms.
import { start_display, start_program } from "../tests/e2e/lib/index.mjs";

const display = await start_display({ width: 1920, height: 1080 });
const app = await start_program(display);
try {
  await app.wait_ready();
  const figures = await app.execute_async(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__TAVRIN_IPC__;
    const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
    (async () => {
      // Every input action, cursor_position included, settles 120 ms before it answers: time
      // blocks of 5 calls, take the median block, and give the figure net of that fixed pause too.
      const trips = [];
      for (let i = 0; i < 3; i++) await ipc.invoke('desk_act', { name: 'cursor_position', input: {} });
      for (let b = 0; b < 10; b++) {
        const t = performance.now();
        for (let i = 0; i < 5; i++) await ipc.invoke('desk_act', { name: 'cursor_position', input: {} });
        trips.push((performance.now() - t) / 5);
      }
      const stops = [];
      for (let i = 0; i < 15; i++) {
        await ipc.invoke('desk_reset', {});
        const waiting = ipc.invoke('desk_act', { name: 'wait', input: { duration: 30 } }).catch((e) => e);
        await new Promise((r) => setTimeout(r, 150 + (i * 37) % 100));
        const t = performance.now();
        await ipc.invoke('desk_stop', {});
        const answer = await waiting;
        stops.push(performance.now() - t);
        if (answer !== 'stopped by user') throw new Error('wait answered ' + answer);
      }
      await ipc.invoke('desk_reset', {});
      return { round_trip: median(trips), round_trip_net_of_settle: median(trips) - 120,
               round_trip_worst_block: Math.max(...trips),
               stop_latency: median(stops), stop_latency_max: Math.max(...stops) };
    })().then(done, (e) => done({ error: String(e) }));`);
  for (const k of [
    "round_trip",
    "round_trip_net_of_settle",
    "round_trip_worst_block",
    "stop_latency",
    "stop_latency_max",
    "error",
  ].filter((k) => k in figures)) {
    const v = figures[k];
    console.log(`${k} ${typeof v === "number" ? v.toFixed(2) : v}`);
  }
} finally {
  await app.stop();
  await display.stop();
}
