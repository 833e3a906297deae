// The viewer's page as a user drives it, in headless Chromium through
// puppeteer-core: the answers as the page sees them (Resource Timing) at
// every zoom with 1, 4 and 9 files open, the answers while a measurement of
// the whole record runs, and the wheel step from input to drawn frame. It
// prints figures against the targets; it asserts nothing.
//
//   node bench/viewer_page_bench.mjs --tool WFMTOOL --loaders DIR [--dir DIR] [--samples N]
// NODE_PATH must reach puppeteer-core (bash scripts/install-browser-test.sh).
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";

const args = { dir: "/tmp/ostrel-wfm-bench", samples: String(1 << 28) };
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const puppeteer = createRequire(path.join(process.env.NODE_PATH || "", "noop.js"))("puppeteer-core");
const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
mkdirSync(args.dir, { recursive: true });

// Captures made once: a 4-channel Tavik file and single-channel Corvel ones.
function capture(name, options) {
  const file = path.join(args.dir, `viewer-page-${name}-${args.samples}.wfm`);
  if (!existsSync(file)) {
    const made = spawnSync(args.tool, ["synth", "--loaders", args.loaders, "-o", file, "--samples", args.samples,
                                       "--sample-rate", "1e9", "--wave", "square", "--noise", "0.05", ...options], { encoding: "utf8" });
    if (made.status !== 0) throw new Error(made.stderr);
  }
  return file;
}
const tavik = capture("tavik4", ["--family", "Tavik", "--channels", "4"]);
const corvels = Array.from({ length: 8 }, (_, k) => capture(`corvel${k}`, ["--family", "Corvel", "--frequency", String(1000 + k)]));

function serve(files) {
  const child = spawn(args.tool, ["view", "--loaders", args.loaders, ...files], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (address) => resolve({ child, address }));
    child.once("exit", (code) => reject(new Error(`wfmtool view ended with ${code}`)));
  });
}
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN; };
const ms = (x) => `${x.toFixed(2)} ms`;

const browser = await puppeteer.launch({
  executablePath: chromium, headless: true,
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
         ...(process.getuid() === 0 ? ["--no-sandbox"] : [])],
  defaultViewport: { width: 1400, height: 800, deviceScaleFactor: 1 },
});
try {
  for (const files of [[tavik], [tavik, ...corvels.slice(0, 3)], [tavik, ...corvels]]) {
    const { child, address } = await serve(files);
    const page = await browser.newPage();
    await page.goto(address);
    await page.evaluate(() => window.viewer.settled());
    await page.evaluate(() => { performance.setResourceTimingBufferSize(100000); performance.clearResourceTimings(); });
    // Wheel steps from the whole record down to samples and back: input to drawn frame.
    const steps = await page.evaluate(async () => {
      const out = [];
      const zoom = async (f) => {
        const v = window.viewer.state.view, c = v.t0 + (v.t1 - v.t0) * 0.37, t0 = performance.now();
        window.viewer.setView(c - (c - v.t0) * f, c + (v.t1 - c) * f);
        await window.viewer.settled();
        await new Promise((r) => requestAnimationFrame(r));
        out.push(performance.now() - t0);
      };
      for (let k = 0; k < 40; ++k) await zoom(0.6);
      for (let k = 0; k < 40; ++k) await zoom(1 / 0.6);
      return out;
    });
    const answers = await page.evaluate(() => performance.getEntriesByType("resource")
      .filter((e) => e.name.includes("/api/columns")).map((e) => e.responseEnd - e.requestStart));
    console.log(`${files.length} file(s): /api/columns as the page sees them: median ${ms(quantile(answers, 0.5))}, ` +
                `99th percentile ${ms(quantile(answers, 0.99))} (targets 5 ms, 25 ms; ${answers.length} answers); ` +
                `wheel step to frame 99th percentile ${ms(quantile(steps, 0.99))} (target 50 ms)`);
    if (files.length === 1) {
      // A measurement of the whole record running while the page asks for traces.
      const during = await page.evaluate(async () => {
        const q = new URLSearchParams(location.search), token = q.get("token");
        const n = window.viewer.state.traces[0].meta.samples;
        const long = fetch(`/api/measure?token=${token}&file=0&channel=0&first=0&count=${n}`);
        const times = [];
        for (let k = 0; k < 50; ++k) {
          const first = Math.floor(Math.random() * (n - 5000)), t0 = performance.now();
          await (await fetch(`/api/columns?token=${token}&file=0&channel=1&first=${first}&count=4000&width=1000`)).json();
          times.push(performance.now() - t0);
        }
        const t0 = performance.now();
        await long;
        return { times, measureLeft: performance.now() - t0 };
      });
      console.log(`  while a whole-record measurement runs: slowest trace answer ${ms(Math.max(...during.times))} (target 100 ms)`);
    }
    await page.close();
    child.kill("SIGTERM");
  }
} finally {
  await browser.close();
}
