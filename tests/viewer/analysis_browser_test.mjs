// The viewer's analyses in headless Chromium, driven by puppeteer-core
// against wfmtool view: the spectrum pane's peaks and a sine's figures are
// wfmtool spectrum --json's over the same window, for the view, between the
// time cursors and with another window and scaling; the --html page carries
// the whole record's spectrum and says it does not follow the view.
//
//   node analysis_browser_test.mjs --tool WFMTOOL --loaders DIR
// Exit 77 (skipped) when chromium or puppeteer-core is missing, except with CI set.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { checks, launchBrowser, parseArgs, startServer } from "./browser_harness.mjs";

const args = parseArgs();
const work = mkdtempSync(path.join(tmpdir(), "ostrel-analysis-"));
const { check, finish } = checks();

function tool(...argv) {
  return spawnSync(args.tool, [argv[0], "--loaders", args.loaders, ...argv.slice(1)], { encoding: "utf8", maxBuffer: 1 << 28 });
}
function toolOk(...argv) {
  const run = tool(...argv);
  assert.equal(run.status, 0, `wfmtool ${argv.join(" ")}: ${run.stderr}`);
  return run.stdout;
}
// The segment the pane uses, by the test's own rule: the largest power of two within the window, up to 65536.
const segmentFor = (count) => { let s = 2; while (s * 2 <= count && s * 2 <= 65536) s *= 2; return s; };
function toolSpectrum(file, first, count, extra = []) {
  const doc = JSON.parse(toolOk("spectrum", file, "--json", "--start", String(first), "--count", String(count),
                                "--segment", String(segmentFor(count)), ...extra));
  return doc.files[0].channels[0];
}

const sine = path.join(work, "sine.wfm");
toolOk("synth", "-o", sine, "--family", "Tavik", "--samples", "300000", "--frequency", "12345", "--noise", "0.02");

const browser = await launchBrowser(work);
const { child: server, address } = await startServer(args.tool, args.loaders, [sine]);
try {
  const page = await browser.newPage();
  await page.goto(address);
  const settle = async () => {
    await page.evaluate(() => window.viewer.settled());
    await page.waitForFunction(() => {
      const el = document.getElementById("spectrum");
      return !el.classList.contains("updating") && el.querySelector("table.peaks, p");
    }, { timeout: 30000 });
  };
  await settle();
  const meta = await page.evaluate(() => window.viewer.state.traces[0].meta);
  const timeOf = (i) => meta.xOr + i * meta.xInc;
  // What the pane shows: the peaks' frequencies and the figures as sent, with their texts.
  const pane = () => page.evaluate(() => ({
    peaks: [...document.querySelectorAll("#spectrum tr[data-peak]")].map((tr) => ({
      frequency: Number(tr.dataset.frequency), text: tr.children[1].textContent })),
    figures: Object.fromEntries([...document.querySelectorAll("#spectrum tr[data-key]")].map((tr) => [tr.dataset.key, {
      value: tr.dataset.value, text: tr.children[1].textContent }])),
    note: document.querySelector("#spectrum .window, #spectrum .note")?.textContent || "",
  }));
  const matchesTool = (shown, want) => {
    assert.ok(want.peaks.length > 0 && shown.peaks.length === want.peaks.length, `${shown.peaks.length} peaks`);
    shown.peaks.forEach((p, i) => assert.equal(p.frequency, want.peaks[i].frequency, `peak ${i + 1}`));
    for (const key of ["frequency", "thd", "snr", "sinad", "sfdr", "enob"])
      assert.equal(Number(shown.figures[key].value), want.sine[key].value, key);
  };

  await check("the pane's peaks and figures are wfmtool spectrum's over the view, with prefixes and units", async () => {
    await page.evaluate((a, b) => window.viewer.setView(a, b), timeOf(20000), timeOf(120000));
    // The pane says it is updating until the view's spectrum arrives.
    assert.equal(await page.$eval("#spectrum", (el) => el.classList.contains("updating")), true, "updating while asked");
    await settle();
    const w = await page.evaluate(() => window.viewer.state.results[0].window);
    const shown = await pane();
    matchesTool(shown, toolSpectrum(sine, w.first, w.count));
    assert.match(shown.peaks[0].text, /^12\.345\d* kHz$/, shown.peaks[0].text);
    assert.match(shown.figures.snr.text, /^\d+\.\d\d dB$/, shown.figures.snr.text);
    assert.match(shown.figures.enob.text, /^\d+\.\d\d bits$/, shown.figures.enob.text);
    assert.match(shown.note, new RegExp(`samples ${w.first} to ${w.first + w.count - 1}`), shown.note);
    const drawn = await page.evaluate(() => {
      const c = document.getElementById("spectrum-plot"), d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 180 && d[i + 2] < 60) ++lit;
      return lit;
    });
    assert.ok(drawn > 100, `the spectrum drawn in the channel's colour (${drawn} pixels)`);
  });

  await check("with both time cursors placed, the spectrum of the samples between them", async () => {
    await page.evaluate((a, b) => window.viewer.setView(a, b), timeOf(0), timeOf(300000));
    await settle();
    await page.focus("#plot");
    await page.keyboard.press("t");
    await settle();
    const w = await page.evaluate(() => {
      const t = window.viewer.state.traces[0].meta, [a, b] = [...window.viewer.state.timeCursors].sort((x, y) => x - y);
      const first = Math.ceil((a - t.xOr) / t.xInc - 1e-9), last = Math.floor((b - t.xOr) / t.xInc + 1e-9);
      return { first, count: last - first + 1 };
    });
    const shown = await pane();
    assert.match(shown.note, /between the time cursors/, shown.note);
    matchesTool(shown, toolSpectrum(sine, w.first, w.count));
    await page.keyboard.press("t");
    await settle();
  });

  await check("another window and power scaling, and a window too short for a spectrum said as the tool says it", async () => {
    await page.select("#spectrum-window", "flat-top");
    await page.select("#spectrum-scaling", "power");
    await settle();
    const w = await page.evaluate(() => window.viewer.state.results[0].window);
    matchesTool(await pane(), toolSpectrum(sine, w.first, w.count, ["--window", "flat-top", "--scaling", "power"]));
    assert.match(await page.$eval("#spectrum .window", (el) => el.textContent), /flat-top/);
    await page.evaluate(() => (location.hash = ""));
    // One sample between the cursors: no segment fits.
    await page.evaluate((t) => { window.viewer.state.timeCursors = [t, t]; window.viewer.setView(t - 1e-3, t + 1e-3); }, timeOf(1000));
    await settle();
    const said = await page.$eval("#spectrum", (el) => el.textContent);
    const refused = tool("spectrum", sine, "--start", "1000", "--count", "1", "--segment", "2");
    assert.equal(refused.status, 2);
    assert.ok(refused.stderr.includes(said.split(": ").pop().trim()), `${said} / ${refused.stderr}`);
    await page.evaluate(() => { window.viewer.state.timeCursors = null; });
    await page.select("#spectrum-window", "hann");
    await page.select("#spectrum-scaling", "density");
  });

  await check("the --html page carries the whole record's spectrum and says it does not follow the view", async () => {
    const html = path.join(work, "sine.html");
    toolOk("view", "--html", html, sine);
    const offline = await browser.newPage();
    await offline.goto("file://" + html);
    await offline.evaluate(() => window.viewer.settled());
    const before = await offline.$eval("#spectrum", (el) => el.textContent);
    assert.match(before, /whole record.*does not follow the view/, before);
    const segment = await offline.evaluate(() => window.viewer.state.traces[0].meta.spectrum.segment);
    assert.ok(segment >= 1024, `a segment of ${segment}`);
    const doc = JSON.parse(toolOk("spectrum", sine, "--json", "--segment", String(segment)));
    const want = doc.files[0].channels[0];
    const shownPeak = await offline.$eval("#spectrum tr[data-peak='0']", (tr) => Number(tr.dataset.frequency));
    assert.equal(shownPeak, want.peaks[0].frequency);
    const enob = await offline.$eval("#spectrum tr[data-key='enob']", (tr) => Number(tr.dataset.value));
    assert.equal(enob, want.sine.enob.value);
    // Zoomed in, the same whole-record spectrum.
    await offline.evaluate((a, b) => window.viewer.setView(a, b), timeOf(100), timeOf(2000));
    await offline.evaluate(() => window.viewer.settled());
    assert.equal(await offline.$eval("#spectrum", (el) => el.textContent), before);
    assert.equal(await offline.$eval("#spectrum-window", (el) => el.disabled), true);
    await offline.close();
  });
} finally {
  await browser.close();
  server.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
finish();
