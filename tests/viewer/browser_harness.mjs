// What every browser test of the viewer shares: its arguments, the skip
// when chromium or puppeteer-core is missing (a failure under CI), headless
// Chromium launched as the project runs it, named checks with a summary, and
// wfmtool view started on files with its address read from its first line,
// and the tool run as a user runs it beside the viewer.
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, writeFileSync } from "node:fs";
import assert from "node:assert/strict";
import path from "node:path";
import readline from "node:readline";

export function parseArgs() {
  const args = {};
  for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
  return args;
}

function skip(reason) {
  if (process.env.CI) { console.error(`browser test cannot run: ${reason}`); process.exit(1); }
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

export async function launchBrowser(work) {
  const chromium = ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => existsSync(p));
  if (!chromium) skip("chromium is not installed");
  let puppeteer;
  try {
    const modules = process.env.OSTREL_WFM_NODE_MODULES || process.env.NODE_PATH || "";
    puppeteer = createRequire(path.join(modules, "noop.js"))("puppeteer-core");
  } catch { skip("puppeteer-core is not installed (bash scripts/install-browser-test.sh)"); }
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: path.join(work, "profile"),
    args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", ...(process.getuid() === 0 ? ["--no-sandbox"] : [])],
    defaultViewport: { width: 1400, height: 800, deviceScaleFactor: 1 },
  });
}

export function checks() {
  let passed = 0, failed = 0;
  return {
    async check(name, body) {
      try { await body(); passed++; console.log(`ok   ${name}`); }
      catch (e) { failed++; console.log(`FAIL ${name}\n     ${e.message}\n     ${e.stack.split("\n").slice(1, 3).join("\n     ")}`); }
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed ? 1 : 0);
    },
  };
}

export function startServer(tool, loaders, files, options = []) {
  const child = spawn(tool, ["view", "--loaders", loaders, ...options, ...files], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (address) => resolve({ child, address }));
    child.once("exit", (code) => reject(new Error(`wfmtool view ended with ${code}`)));
  });
}

// In a sanitizer build, what the decoders' embedded Python interpreter keeps
// to the end of the process is not ours to report. Its allocations through
// glib (the SPI decoder's) are seen as Python's only with the full stack, so
// the slow unwinder runs at each allocation.
export function ignoreDecoderLeaks(work) {
  writeFileSync(path.join(work, "lsan.supp"), "leak:libpython3\n");
  process.env.LSAN_OPTIONS = `suppressions=${path.join(work, "lsan.supp")}:fast_unwind_on_malloc=0` +
    (process.env.LSAN_OPTIONS ? `:${process.env.LSAN_OPTIONS}` : "");
}

// The tool as a user runs it beside the viewer, waiting for a file the page's
// requests read: tool gives the run, toolRun asserts it succeeded, toolOk
// gives its standard output.
export function toolRunner(args) {
  const tool = (...argv) => spawnSync(args.tool, ["--wait", "10", argv[0], "--loaders", args.loaders, ...argv.slice(1)],
                                      { encoding: "utf8", maxBuffer: 1 << 28 });
  const toolRun = (...argv) => {
    const run = tool(...argv);
    assert.equal(run.status, 0, `wfmtool ${argv.join(" ")}: ${run.signal || ""} ${run.error || ""} ${run.stderr}`);
    return run;
  };
  return { tool, toolRun, toolOk: (...argv) => toolRun(...argv).stdout };
}
