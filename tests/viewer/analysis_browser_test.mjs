// The viewer's analyses in headless Chromium, driven by puppeteer-core
// against wfmtool view: the spectrum pane's peaks and a sine's figures are
// wfmtool spectrum --json's over the same window, for the view, between the
// time cursors and with another window and scaling; the --html page carries
// the whole record's spectrum and says it does not follow the view; the
// protocol rows under a decoded channel hold the annotations wfmtool decode
// --json gives, at its times, only those in view; bad -P settings end view
// with status 2 before it serves, and without the decoders' module it serves
// the page without the rows and says so.
//
//   node analysis_browser_test.mjs --tool WFMTOOL --loaders DIR [--screenshot PNG]
// Exit 77 (skipped) when chromium or puppeteer-core is missing, except with CI set.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { checks, ignoreDecoderLeaks, launchBrowser, parseArgs, startServer, toolRunner } from "./browser_harness.mjs";

const args = parseArgs();
const work = mkdtempSync(path.join(tmpdir(), "ostrel-analysis-"));
const { check, finish } = checks();
ignoreDecoderLeaks(work);
const { tool, toolOk } = toolRunner(args);
// The segment the pane uses, by the test's own rule: the largest power of two within the window, up to 65536.
const segmentFor = (count) => { let s = 2; while (s * 2 <= count && s * 2 <= 65536) s *= 2; return s; };
function toolSpectrum(file, first, count, extra = []) {
  const doc = JSON.parse(toolOk("spectrum", file, "--json", "--start", String(first), "--count", String(count),
                                "--segment", String(segmentFor(count)), ...extra));
  return doc.files[0].channels[0];
}

const sine = path.join(work, "sine.wfm");
toolOk("synth", "-o", sine, "--family", "Tavik", "--samples", "300000", "--frequency", "12345", "--noise", "0.02");

const uart = path.join(work, "uart <&>.wfm");
const payload = "Hi <b>&\u00e9";
toolOk("synth", "-o", uart, "--wave", "uart", "--data", payload, "--baud", "115200", "--samples", "400000",
       "--sample-rate", "10e6");
const protocol = ["-P", "uart:rx=CH1:baudrate=115200"];

const browser = await launchBrowser(work);
const { child: server, address } = await startServer(args.tool, args.loaders, [sine]);
const decoding = await startServer(args.tool, args.loaders, [uart], protocol);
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
  await check("the protocol rows: named by decoder and class, the bytes at decode --json's samples and times, only those in view", async () => {
    const decoded = JSON.parse(toolOk("decode", uart, ...protocol, "--json")).files[0].annotations;
    const bytes = decoded.filter((a) => a.class === "rx-data");
    assert.equal(bytes.length, Buffer.from(payload, "utf8").length, "one byte annotation a byte");
    const rowsPage = await browser.newPage();
    await rowsPage.goto(decoding.address);
    const settled = async () => {
      await rowsPage.evaluate(() => window.viewer.settled());
      await rowsPage.waitForFunction(() => window.viewer.state.annotationRows.every((r) => r.answer), { timeout: 30000 });
    };
    await settled();
    const rows = await rowsPage.evaluate(() => window.viewer.state.annotationRows.map((r) => ({ decoder: r.decoder, class: r.class, channels: r.channels })));
    const classes = [...new Set(decoded.map((a) => a.class))];
    assert.deepEqual(rows.map((r) => r.class).sort(), classes.sort());
    assert.ok(rows.every((r) => r.decoder === "uart"));
    assert.ok(rows.every((r) => r.channels.length === 1 && r.channels[0] === 0), "every row under CH1");
    const dataRow = rows.findIndex((r) => r.class === "rx-data");
    const shown = async () => rowsPage.evaluate((i) => {
      const v = window.viewer, row = v.state.annotationRows[i], t = v.state.traces[0];
      return row.answer.annotations.map(([start, end, text]) => ({ start, end, text,
        t0: t.meta.xOr + start * t.meta.xInc, t1: t.meta.xOr + end * t.meta.xInc, x: (v.xOfTime(t.meta.xOr + start * t.meta.xInc) + v.xOfTime(t.meta.xOr + end * t.meta.xInc)) / 2 }));
    }, dataRow);
    // The whole record: every byte, with decode's samples, times and texts.
    const all = await shown();
    assert.deepEqual(all.map((a) => [a.start, a.end, a.text]), bytes.map((a) => [a.startSample, a.endSample, a.text]));
    all.forEach((a, k) => {
      assert.ok(Math.abs(a.t0 - bytes[k].start) <= 1e-12 && Math.abs(a.t1 - bytes[k].end) <= 1e-12, `byte ${k} at ${a.t0} s, decode says ${bytes[k].start} s`);
    });
    // Zoomed to the third and fourth bytes: those, and the boxes drawn where they are.
    const meta = await rowsPage.evaluate(() => window.viewer.state.traces[0].meta);
    const at = (i) => meta.xOr + i * meta.xInc;
    await rowsPage.evaluate((a, b) => window.viewer.setView(a, b), at(bytes[2].startSample + 10), at(bytes[3].endSample - 10));
    await settled();
    const zoomed = await shown();
    assert.deepEqual(zoomed.map((a) => a.text), [bytes[2].text, bytes[3].text]);
    const boxed = await rowsPage.evaluate((x, i) => {
      const band = window.viewer.layout().rows[i], y = Math.round(band.top + 4);
      const [r, g, b] = document.getElementById("plot").getContext("2d").getImageData(Math.round(x), y, 1, 1).data;
      return r + g + b > 3 * 0x20;
    }, zoomed[0].x, dataRow);
    assert.ok(boxed, "a box where the byte is");
    assert.equal(await rowsPage.$eval("#notices", (el) => el.textContent), "");
    await rowsPage.close();
  });

  await check("bad -P or --levels settings are a usage error before the server starts", async () => {
    for (const [settings, why] of [
      [["-P", "nosuch:rx=CH1"], /unknown decoder/],
      [["-P", "uart:rx=CH3:baudrate=115200"], /CH3 is not stored/],
      [["-P", "uart:rx"], /not KEY=VALUE/],
      [["-P", "uart:rx=CH1:baudrate=fast"], /baudrate/],
      [["-P", "uart:rx=CH1", "--levels", "50:60"], /level/i],
      [["--levels", "0:1"], /requires --protocol-decoders/],
      [["-P", "uart:rx=CH1:baudrate=fast", "--html", path.join(work, "x.html")], /baudrate/],
    ]) {
      const run = spawnSync(args.tool, ["view", "--loaders", args.loaders, ...settings, uart], { encoding: "utf8", timeout: 20000 });
      assert.equal(run.status, 2, `${settings.join(" ")}: ${run.status} ${run.stderr}`);
      assert.equal(run.stdout, "", "no address printed");
      assert.match(run.stderr, why, settings.join(" "));
    }
    assert.equal(existsSync(path.join(work, "x.html")), false, "no page written for a bad -P");
  });

  await check("without the decoders' module, view says so and serves the page without the rows", async () => {
    // The tool in a folder of its own, with the libraries it links (found at
    // $ORIGIN/../lib) and no module beside them.
    const bin = path.join(work, "alone", "bin");
    const lib = path.join(work, "alone", "lib");
    mkdirSync(bin, { recursive: true });
    mkdirSync(lib, { recursive: true });
    copyFileSync(args.tool, path.join(bin, "wfmtool"));
    for (const linked of ["libOstrelWfmHost.so", "libOstrelWfmMeasure.so", "libOstrelMisc.so"])
      copyFileSync(path.join(args.loaders, linked), path.join(lib, linked));
    const { child, address: alone } = await startServer(path.join(bin, "wfmtool"), args.loaders, [uart], protocol);
    try {
      const p = await browser.newPage();
      await p.goto(alone);
      await p.evaluate(() => window.viewer.settled());
      assert.match(await p.$eval("#notices", (el) => el.textContent), /protocol decoders.*without its protocol annotations/);
      assert.equal(await p.evaluate(() => window.viewer.state.annotationRows.length), 0, "no rows");
      assert.ok(await p.evaluate(() => window.viewer.state.results.length === 1), "the trace is drawn");
      await p.close();
    } finally { child.kill("SIGTERM"); }
  });
  await check("-P before several files: each -P one stack with rows of its own, under the first file's channel (and the screenshot)", async () => {
    // The UART capture decoded under its trace, and the sine's spectrum in the pane.
    const bytes = JSON.parse(toolOk("decode", uart, ...protocol, "--json")).files[0].annotations.filter((a) => a.class === "rx-data");
    const { child, address: both } = await startServer(args.tool, args.loaders, [uart, sine], [...protocol, ...protocol]);
    try {
      const shot = await browser.newPage();
      const t0 = bytes[0].start - 2e-5, t1 = bytes[3].end + 2e-5;
      await shot.goto(`${both.split("#")[0]}#t0=${t0}&t1=${t1}&stacked=1&fft=1.0`);
      await shot.evaluate(() => window.viewer.settled());
      await shot.waitForFunction(() => document.querySelector("#spectrum tr[data-key='enob']") &&
                                       window.viewer.state.annotationRows.every((r) => r.answer), { timeout: 30000 });
      await shot.evaluate(() => window.viewer.settled());
      const seen = await shot.evaluate(() => ({ traces: window.viewer.state.traces.length,
        rows: window.viewer.state.annotationRows.map((r) => [r.file, r.channels, r.class, r.count]) }));
      assert.equal(seen.traces, 2);
      const dataRows = seen.rows.filter(([, , cls]) => cls === "rx-data");
      assert.ok(dataRows.length === 2 && dataRows.every(([, , , count]) => count === bytes.length), JSON.stringify(seen.rows));
      assert.ok(seen.rows.every(([f, c]) => f === 0 && c.join() === "0"), JSON.stringify(seen.rows));
      if (args.screenshot) {
        await shot.evaluate(() => document.getElementById("spectrum-controls").scrollIntoView());
        await shot.screenshot({ path: args.screenshot });
      }
      await shot.close();
    } finally { child.kill("SIGTERM"); }
  });
} finally {
  await browser.close();
  decoding.child.kill("SIGTERM");
  server.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
finish();
