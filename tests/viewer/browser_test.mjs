// The viewer's page in headless Chromium, driven by puppeteer-core: the
// canvas pixels of a square wave and a one-sample spike at the whole record,
// a middle zoom and single samples; wheel, drag, box and keys move the view;
// the cursors read the right Δt and ΔV; the measurements panel shows what the
// server measures over the visible window; a link reopens the view; the
// self-contained page draws from its embedded pyramid.
//
//   node browser_test.mjs --tool WFMTOOL --fixtures BIN --loaders DIR [--screenshot PNG]
// Exit 77 (skipped) when chromium or puppeteer-core is missing, except with CI set.
import { spawnSync } from "node:child_process";
import { mkdtempSync, renameSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { checks, launchBrowser, parseArgs, startServer as startView } from "./browser_harness.mjs";

const args = parseArgs();
const work = mkdtempSync(path.join(tmpdir(), "ostrel-viewer-"));
const facts = JSON.parse(spawnSync(args.fixtures, [work], { encoding: "utf8" }).stdout);
const square = path.join(work, "square.wfm"), tavik = path.join(work, "tavik.wfm");
const YELLOW = [0xf5, 0xd9, 0x0a];
const { check, finish } = checks();
const startServer = (files) => startView(args.tool, args.loaders, files);
const browser = await launchBrowser(work);
// The self-contained page, written before the server starts.
const standalone = path.join(work, "square.html");
const written = spawnSync(args.tool, ["view", "--loaders", args.loaders, "--html", standalone, "--budget", "300000", square],
                          { encoding: "utf8" });
const { child: server, address } = await startServer([square, tavik]);

try {
  const page = await browser.newPage();
  await page.goto(address);
  await page.evaluate(() => window.viewer.settled());
  // Only the square wave, so no other trace shares its pixels.
  for (const key of ["1.0", "1.1"]) await page.click(`#channels input[data-key="${key}"]`);
  await page.evaluate(() => window.viewer.settled());
  const geometry = await page.evaluate(() => ({ rect: window.viewer.plotRect(), meta: window.viewer.state.traces[0].meta }));
  const { rect, meta } = geometry;
  // Mouse positions are the page's; the canvas starts below the tool bar.
  const box = await page.$eval("#plot", (el) => { const b = el.getBoundingClientRect(); return { x: b.left, y: b.top }; });
  const mouse = {
    move: (x, y) => page.mouse.move(box.x + x, box.y + y),
    down: () => page.mouse.down(), up: () => page.mouse.up(), wheel: (o) => page.mouse.wheel(o),
  };
  const n = facts.samples;
  // The test's own arithmetic: code k on row floor(top + 2 + (255.5 - k) * (height - 4) / 256),
  // two pixels kept above code 255 and below code 0.
  const rowOf = (code) => Math.floor(rect.top + 2 + (255.5 - code) * (rect.height - 4) / 256);
  const timeOf = (i) => meta.xOr + i * meta.xInc;
  const isHigh = (i) => Math.floor(i / facts.halfPeriod) % 2 === 0;
  const codeAt = (i) => (i === facts.spike ? facts.spikeCode : isHigh(i) ? facts.high : facts.low);

  async function column(x) {
    return page.evaluate((px) => {
      const c = document.getElementById("plot");
      return Array.from(c.getContext("2d").getImageData(px, 0, 1, c.height).data);
    }, x);
  }
  const yellowAt = (pixels, row) => [0, 1, 2].every((k) => Math.abs(pixels[4 * row + k] - YELLOW[k]) <= 2);
  // In column x: yellow exactly on the rows of the codes from lo to hi, nowhere far from them.
  async function expectBar(x, lo, hi, what) {
    const pixels = await column(x);
    for (const code of [lo, hi]) assert.ok(yellowAt(pixels, rowOf(code)), `${what}: code ${code} at x ${x}`);
    for (const code of [0, 25, 110, 215, 255])
      if (code < lo - 3 || code > hi + 3) assert.ok(!yellowAt(pixels, rowOf(code)), `${what}: no code ${code} at x ${x}`);
  }
  const settle = () => page.evaluate(() => window.viewer.settled());
  const setView = async (t0, t1) => { await page.evaluate((a, b) => window.viewer.setView(a, b), t0, t1); await settle(); };
  const view = () => page.evaluate(() => ({ ...window.viewer.state.view }));

  await check("the whole record: the square wave's levels and the spike's column", async () => {
    const W = rect.width;
    // Column c from floor(c * n / W), moved down to a multiple of 256 (a column holds over 16384 samples).
    const boundary = (c) => (c === 0 || c === W ? Math.floor(c * n / W) : Math.floor(Math.floor(c * n / W) / 256) * 256);
    let spikeColumn = 0;
    while (boundary(spikeColumn + 1) <= facts.spike) ++spikeColumn;
    for (let c = 3; c < W - 3; c += 37) {
      // Columns whose neighbour before holds the same level: nothing joins them to another.
      const a = boundary(c - 1), b = boundary(c + 2);
      if (isHigh(a) !== isHigh(b - 1) || (a <= facts.spike && facts.spike < b)) continue;
      const code = isHigh(a) ? facts.high : facts.low;
      await expectBar(rect.left + c, code, code, `column ${c}`);
    }
    await expectBar(rect.left + spikeColumn, facts.low, facts.spikeCode, "the spike's column");
    for (const c of [spikeColumn - 2, spikeColumn + 2]) await expectBar(rect.left + c, facts.low, facts.low, "beside the spike");
  });

  await check("a middle zoom: an edge of the square and the spike", async () => {
    const edge = 6 * facts.halfPeriod;
    await setView(timeOf(edge - 100000), timeOf(edge + 100000));
    const v = await view();
    const xOf = (i) => Math.floor(rect.left + (timeOf(i) - v.t0) / (v.t1 - v.t0) * rect.width);
    assert.ok(!isHigh(edge - 1) && isHigh(edge));
    await expectBar(xOf(edge - 20000), facts.low, facts.low, "before the edge");
    // The step: its column (or the next, where the edge starts a column) joins both levels.
    const around = [await column(xOf(edge) - 1), await column(xOf(edge)), await column(xOf(edge) + 1)];
    for (const code of [facts.low, 110, facts.high])
      assert.ok(around.some((p) => yellowAt(p, rowOf(code))), `the step at the edge, x ${xOf(edge)}: code ${code}`);
    await expectBar(xOf(edge + 20000), facts.high, facts.high, "after the edge");
    await setView(timeOf(facts.spike - 70001), timeOf(facts.spike + 80003));
    const w = await view();
    const x = rect.left + (timeOf(facts.spike) - w.t0) / (w.t1 - w.t0) * rect.width;
    const pixels = [await column(Math.floor(x) - 1), await column(Math.floor(x)), await column(Math.floor(x) + 1)];
    assert.ok(pixels.some((p) => yellowAt(p, rowOf(facts.spikeCode))), "the spike at its column");
    await expectBar(Math.floor(x) + 40, facts.low, facts.low, "beside the spike");
  });

  await check("single samples: the points joined by lines, the spike among them", async () => {
    await setView(timeOf(facts.spike - 20), timeOf(facts.spike + 20));
    const v = await view();
    assert.ok((v.t1 - v.t0) / meta.xInc <= 41, "zoomed to 40 samples");
    const xOf = (i) => Math.round(rect.left + (timeOf(i) - v.t0) / (v.t1 - v.t0) * rect.width);
    for (const i of [facts.spike - 10, facts.spike - 3, facts.spike, facts.spike + 7]) {
      const pixels = await column(xOf(i));
      const row = rowOf(codeAt(i));
      assert.ok([-1, 0, 1].some((d) => yellowAt(pixels, row + d)), `sample ${i} (code ${codeAt(i)}) at row ${row}`);
    }
    // Halfway between two low samples the line stays on the low row.
    const mid = Math.round((xOf(facts.spike - 6) + xOf(facts.spike - 5)) / 2);
    const pixels = await column(mid);
    assert.ok([-1, 0, 1].some((d) => yellowAt(pixels, rowOf(facts.low) + d)), "the line between samples");
    assert.ok(!yellowAt(pixels, rowOf(facts.spikeCode)), "no spike between other samples");
  });

  await check("the wheel zooms around the pointer, a drag pans, a box zooms, Home shows the whole record", async () => {
    await page.focus("#plot");
    await page.keyboard.press("Home");
    await settle();
    const whole = await view();
    assert.deepEqual(whole, await page.evaluate(() => window.viewer.state.whole));
    assert.equal(whole.t1, timeOf(n), "the square wave is the longest record");
    const x = rect.left + Math.round(rect.width * 0.3), y = rect.top + 100;
    const under = whole.t0 + (x - rect.left) / rect.width * (whole.t1 - whole.t0);
    await mouse.move(x, y);
    await mouse.wheel({ deltaY: -500 });
    await settle();
    const zoomed = await view();
    const span = zoomed.t1 - zoomed.t0;
    assert.ok(Math.abs(span / (whole.t1 - whole.t0) - Math.exp(-1)) < 1e-9, `span ${span}`);
    const nowUnder = zoomed.t0 + (x - rect.left) / rect.width * span;
    assert.ok(Math.abs(nowUnder - under) < span * 1e-9, "the time under the pointer stays");
    await mouse.down();
    for (let k = 1; k <= 10; ++k) await mouse.move(x - 20 * k, y);
    await mouse.up();
    await settle();
    const panned = await view();
    assert.ok(Math.abs((panned.t0 - zoomed.t0) - 200 / rect.width * span) < span * 1e-6, "200 pixels left: later by 200 pixels' time");
    assert.ok(Math.abs((panned.t1 - panned.t0) - span) < span * 1e-9, "a pan keeps the span");
    const x0 = rect.left + 100, x1 = rect.left + 300;
    const want0 = panned.t0 + 100 / rect.width * span, want1 = panned.t0 + 300 / rect.width * span;
    await page.keyboard.down("Shift");
    await mouse.move(x0, y); await mouse.down();
    await mouse.move(x0 + 100, y); await mouse.move(x1, y); await mouse.up();
    await page.keyboard.up("Shift");
    await settle();
    const boxed = await view();
    assert.ok(Math.abs(boxed.t0 - want0) < span * 1e-6 && Math.abs(boxed.t1 - want1) < span * 1e-6, "the box's times");
    await page.click("#whole");
    await settle();
    assert.deepEqual(await view(), whole);
  });

  await check("cursors read Δt, 1/Δt and ΔV, snapped to samples and levels", async () => {
    await setView(timeOf(1000), timeOf(1000 + 3 * rect.width));  // three samples a pixel
    await page.focus("#plot");
    await page.keyboard.press("n");
    await page.keyboard.press("t");
    await page.keyboard.press("l");
    await settle();
    const v = await view();
    const xOfTime = (t) => rect.left + (t - v.t0) / (v.t1 - v.t0) * rect.width;
    const tOfX = (x) => v.t0 + (x - rect.left) / rect.width * (v.t1 - v.t0);
    const snapped = (t) => timeOf(Math.round((t - meta.xOr) / meta.xInc));
    const cursors = await page.evaluate(() => window.viewer.state.timeCursors.slice());
    const y = rect.top + 50;
    const target1 = rect.left + 101, target2 = rect.left + 777;
    for (const [from, to] of [[cursors[0], target1], [cursors[1], target2]]) {
      await mouse.move(Math.round(xOfTime(from)), y);
      await mouse.down();
      await mouse.move(to - 5, y);
      await mouse.move(to, y);
      await mouse.up();
    }
    const t1 = snapped(tOfX(target1)), t2 = snapped(tOfX(target2));
    const read = (id) => page.$eval(`#${id}`, (el) => Number(el.dataset.value));
    assert.equal(await read("t1"), t1, `t1 at x ${target1}`);
    assert.equal(await read("t2"), t2, `t2 at x ${target2}`);
    assert.equal(await read("dt"), t2 - t1);
    assert.equal(await read("inv-dt"), 1 / (t2 - t1));
    const samplesApart = (t2 - t1) / meta.xInc;
    assert.ok(Math.abs(samplesApart - Math.round(samplesApart)) < 1e-6, `Δt is ${samplesApart} samples`);
    // The level cursors start on codes 64 and 192; drag the first to the high level's row.
    const value = (code) => (code - meta.yRef - meta.yOr) * meta.yInc;
    assert.equal(await read("dv"), value(192) - value(64));
    const x = rect.left + 500;
    await mouse.move(x, rowOf(64));
    await mouse.down();
    await mouse.move(x, rowOf(170));
    await mouse.move(x, rowOf(facts.high));
    await mouse.up();
    assert.equal(await read("v1"), value(facts.high));
    assert.equal(await read("dv"), value(192) - value(facts.high));
    const text = await page.$eval("#dv", (el) => el.textContent);
    assert.match(text, /^-?[0-9.]+ m?V$/, "ΔV in the channel's unit with its prefix");
  });

  // The panel's rows as the page holds them: key, exact value and the text shown.
  const panelRows = () => page.evaluate(() => [...document.querySelectorAll("#measurements tr[data-key]")].map((tr) => ({
    key: tr.dataset.key, value: tr.dataset.value, text: [...tr.querySelectorAll("td")].slice(1).map((td) => td.textContent),
  })));
  // wfmtool measure --json over the same samples: the quantities by key
  // (waiting for the file while the page's spectrum reads it).
  const measuredByTool = (first, count) => {
    const run = spawnSync(args.tool, ["measure", "--loaders", args.loaders, "--wait", "10", "--json", "--start", String(first),
                                      "--count", String(count), square], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    return JSON.parse(run.stdout).files[0].channels[0].measurements;
  };
  const panelMatchesTool = async (first, count) => {
    await page.waitForFunction((f, c) => {
      const w = document.querySelector("#measurements .window");
      return !document.getElementById("measurements").classList.contains("updating") && w &&
             w.textContent.startsWith(`samples ${f} to ${f + c - 1}:`);
    }, { timeout: 30000 }, first, count);
    const rows = await panelRows(), tool = measuredByTool(first, count);
    assert.ok(rows.length >= Object.keys(tool).length - 3, `${rows.length} rows for ${Object.keys(tool).length} quantities`);
    for (const row of rows) {
      const want = tool[row.key];
      assert.ok(want, `the tool measures ${row.key} too`);
      if ("mean" in want) {
        const got = JSON.parse(row.value);
        for (const k of ["mean", "min", "max", "stddev", "count"]) assert.equal(got[k], want[k], `${row.key}.${k}`);
      } else if ("value" in want) assert.equal(Number(row.value), want.value, row.key);
      else assert.equal(row.value, want.status, row.key);
    }
    return rows;
  };

  await check("the measurements panel: words, prefixes and units, the tool's numbers for the window, and gated to the cursors", async () => {
    for (const [a, b] of [[n / 4, n / 4 + 6 * facts.halfPeriod + 17], [1000, n - 3000]]) {
      await setView(timeOf(a), timeOf(b));
      const d = await page.evaluate(() => window.viewer.state.results[0].window);
      const rows = await panelMatchesTool(d.first, d.count);
      const byKey = Object.fromEntries(rows.map((r) => [r.key, r.text]));
      assert.match(byKey.maximum[0], /^-?[0-9.]+ m?V$/, "a level in the channel's unit with its prefix");
      // Statistics: one prefix and unit a row, with its label; the mean first.
      const statLabel = (key) => page.$eval(`#measurements tr[data-key="${key}"]`, (tr) => tr.querySelector("td").textContent + (tr.closest("table.stats") ? "" : " (not a statistic: " + tr.outerHTML + ")"));
      assert.match(await statLabel("period"), /^period, ms$/, `a period in seconds with its prefix: ${await statLabel("period")}`);
      assert.match(await statLabel("frequency"), /^frequency, Hz$/);
      assert.match(await statLabel("dutyCycle"), /^duty cycle, %$/);
      assert.ok(Math.abs(Number(byKey.period[0]) * 1e-3 / (2 * facts.halfPeriod * meta.xInc) - 1) < 0.1, byKey.period.join(" "));
      const labels = await page.$$eval("#measurements tr[data-key] td:first-child", (tds) => tds.map((td) => td.textContent));
      assert.ok(labels.every((l) => !/[a-z][A-Z]/.test(l)), "labels in words, not keys: " + labels.join(", "));
      assert.ok(labels.includes("AC RMS") && labels.includes("cycle mean"), labels.join(", "));
    }
    // The statistics fit the panel: no row wider than it.
    const fits = await page.evaluate(() => {
      const panel = document.getElementById("side");
      return [...document.querySelectorAll("#measurements table")].every((t) => t.getBoundingClientRect().width <= panel.clientWidth);
    });
    assert.ok(fits, "the tables fit the panel");
    // Gated: the samples between the time cursors only.
    await setView(timeOf(0), timeOf(n));
    await page.evaluate(() => { window.viewer.state.timeCursors = null; });
    await page.focus("#plot");
    await page.keyboard.press("t");
    await page.click("#gate");
    await settle();
    const gated = await page.evaluate(() => {
      const t = window.viewer.state.traces[0].meta, [a, b] = window.viewer.state.timeCursors;
      const first = Math.ceil((a - t.xOr) / t.xInc - 1e-9), last = Math.floor((b - t.xOr) / t.xInc + 1e-9);
      return { first, count: last - first + 1 };
    });
    await panelMatchesTool(gated.first, gated.count);
    await page.click("#gate");
    await page.keyboard.press("t");
    await settle();
  });

  await check("tick labels are distinct from the whole record down to four samples near 0.3 s, and cursors one sample apart read apart", async () => {
    let referenced = false;
    for (let span = timeOf(n) - timeOf(0); span >= 4 * meta.xInc * 0.99; span = span > 40 * meta.xInc ? span / 7 : 4 * meta.xInc * (span > 4.5 * meta.xInc ? 1 : 0.5)) {
      await setView(0.3 - span / 2, 0.3 + span / 2);
      const axis = await page.evaluate(() => window.viewer.state.axis);
      const labels = axis.ticks.map((t) => t.label);
      assert.ok(labels.length >= 2, `span ${span}: ${labels.length} ticks`);
      assert.equal(new Set(labels).size, labels.length, `span ${span}: ${labels.join(" | ")}`);
      if (axis.reference) {
        referenced = true;
        // The reference and each label give the tick's time back.
        const seconds = (text) => { const [v, u] = text.replace(/^\+/, "").split(" "); return Number(v) * { s: 1, ms: 1e-3, "µs": 1e-6, ns: 1e-9, ps: 1e-12 }[u]; };
        const step = axis.ticks[1].t - axis.ticks[0].t;
        for (const t of axis.ticks) assert.ok(Math.abs(seconds(axis.reference.label) + seconds(t.label) - t.t) < step / 2, `${axis.reference.label} ${t.label}`);
      }
    }
    assert.ok(referenced, "small spans read from a reference");
    // Two cursors one sample apart, at the whole record and zoomed in.
    for (const span of [timeOf(n), 1e-6]) {
      await setView(0.3 - span / 2, 0.3 + span / 2);
      await page.evaluate((t, dt) => { window.viewer.state.timeCursors = [t, t + dt]; }, timeOf(30000001), meta.xInc);
      await setView(0.3 - span / 2, 0.3 + span / 2);
      const [t1, t2] = await page.evaluate(() => [document.getElementById("t1").textContent, document.getElementById("t2").textContent]);
      assert.notEqual(t1, t2, `span ${span}`);
      const values = await page.$$eval("#readout tr.at-cursor td:last-child", (tds) => tds.map((td) => td.textContent));
      assert.ok(values.length >= 1 && values.every((v) => /^-?[0-9.]+ [mµ]?V \| -?[0-9.]+ [mµ]?V$/.test(v)), `a value of each channel at each cursor: ${values}`);
    }
    await page.evaluate(() => { window.viewer.state.timeCursors = null; });
    await setView(timeOf(0), timeOf(n));
  });

  await check("no pixel column unpainted, the line to the right edge at sample zoom, keys after a checkbox, 32 colours", async () => {
    const anyYellow = (pixels) => { for (let row = rect.top; row < rect.top + rect.height; ++row) if (yellowAt(pixels, row)) return true; return false; };
    // Widths whose columns fall on fractional pixels.
    for (const samplesShown of [1234567, 987654, 33333, 7777]) {
      const a = 3 * facts.halfPeriod + 1001;
      await setView(timeOf(a), timeOf(a + samplesShown));
      for (let x = rect.left; x < rect.left + rect.width; x += 1)
        if (!anyYellow(await column(x))) assert.fail(`column ${x} unpainted at ${samplesShown} samples`);
    }
    await setView(timeOf(4000), timeOf(4040));
    assert.ok(anyYellow(await column(rect.left + rect.width - 1)), "the line reaches the right edge");
    assert.ok(await page.evaluate(() => window.viewer.yOfCode(window.viewer.state.traces[0], 255)) >= rect.top + 1, "code 255 inside");
    // Keys after a toolbar checkbox: End, PageUp, PageDown.
    await page.click("#snap");
    await page.click("#snap");
    const before = await view();
    await page.keyboard.press("End");
    await settle();
    const ended = await view();
    assert.ok(Math.abs(ended.t1 - timeOf(n)) < meta.xInc && Math.abs((ended.t1 - ended.t0) - (before.t1 - before.t0)) < meta.xInc, JSON.stringify(ended));
    await page.keyboard.press("PageUp");
    await settle();
    const paged = await view();
    assert.ok(Math.abs((ended.t0 - paged.t0) - (ended.t1 - ended.t0)) < meta.xInc, "PageUp moves a whole span back");
    await page.keyboard.press("PageDown");
    await settle();
    assert.ok(Math.abs((await view()).t1 - ended.t1) < meta.xInc, "PageDown moves it forward again");
    const palette = await page.evaluate(async () => {
      const q = new URLSearchParams(location.search);
      return (await (await fetch("/api/files?token=" + q.get("token"))).json()).palette;
    });
    assert.equal(new Set(palette).size, 32, "32 distinct colours from the server");
    assert.deepEqual(await page.evaluate(() => window.viewer.state.traces.map((t) => t.colour)), palette.slice(0, 3));
    await setView(timeOf(0), timeOf(n));
  });

  await check("a link reopens the same view, cursors and channels", async () => {
    const url = page.url();
    const state = await page.evaluate(() => JSON.stringify({ v: window.viewer.state.view, t: window.viewer.state.timeCursors,
      l: window.viewer.state.levelCursors, shown: window.viewer.state.traces.map((t) => t.visible) }));
    const again = await browser.newPage();
    await again.goto(url);
    await again.evaluate(() => window.viewer.settled());
    const reopened = await again.evaluate(() => JSON.stringify({ v: window.viewer.state.view, t: window.viewer.state.timeCursors,
      l: window.viewer.state.levelCursors, shown: window.viewer.state.traces.map((t) => t.visible) }));
    assert.equal(reopened, state);
    await again.close();
  });

  await check("the page shows every file's metadata and asks nothing of the network", async () => {
    const text = await page.$eval("#metadata", (el) => el.textContent);
    assert.ok(text.includes("Corvel") && text.includes("Tavik") && text.includes("33554432 samples"), text.slice(0, 200));
    const requests = [];
    page.on("request", (r) => requests.push(r.url()));
    await page.reload();
    await settle();
    assert.ok(requests.every((u) => u.startsWith("http://127.0.0.1:")), requests.join(" "));
  });

  await check("the file is free while the page is open; a file replaced under it is said, and read again on request", async () => {
    const synth = (file, wave) => {
      const made = spawnSync(args.tool, ["synth", "--loaders", args.loaders, "-o", file, "--samples", "200000", "--wave", wave],
                             { encoding: "utf8" });
      assert.equal(made.status, 0, made.stderr);
    };
    const watched = path.join(work, "watched.wfm"), other = path.join(work, "other.wfm");
    synth(watched, "square");
    synth(other, "sine");
    const { child, address: watchedAddress } = await startServer([watched]);
    const tab = await browser.newPage();
    try {
      await tab.goto(watchedAddress);
      await tab.evaluate(() => window.viewer.settled());
      // The page at rest: its measurements and spectrum read the file no more.
      await tab.waitForFunction(() => ["measurements", "spectrum"].every((id) => {
        const el = document.getElementById(id);
        return el.textContent !== "" && !el.classList.contains("updating");
      }), { timeout: 30000 });
      const exported = spawnSync(args.tool, ["export", "--loaders", args.loaders, watched, "-o", path.join(work, "watched.csv")],
                                 { encoding: "utf8" });
      assert.equal(exported.status, 0, `export while the page is open: ${exported.stderr}`);
      renameSync(other, watched);
      // A deep zoom reads the file again, so the change is seen there.
      await tab.evaluate(() => window.viewer.setView(0.01, 0.0100123));
      await tab.evaluate(() => window.viewer.settled());
      const notice = await tab.$eval("#notices", (el) => el.textContent);
      assert.match(notice, /watched\.wfm changed since it was opened/);
      assert.equal(await tab.evaluate(() => window.viewer.state.results.filter((r) => r.data).length), 0, "nothing stale drawn");
      await Promise.all([tab.waitForNavigation(), tab.click("#notices button[data-rebuild]")]);
      await tab.evaluate(() => window.viewer.settled());
      assert.equal(await tab.$eval("#notices", (el) => el.textContent), "");
      assert.equal(await tab.evaluate(() => window.viewer.state.results.filter((r) => r.data).length), 1, "drawn again");
    } finally {
      await tab.close();
      child.kill("SIGTERM");
    }
  });

  await check("NaN and infinite numbers arrive as the tool writes them, and the page says why a trace lacks values or is not drawn", async () => {
    const { child, address: odd } = await startServer([path.join(work, "noscale.wfm"), path.join(work, "norate.wfm")]);
    const tab = await browser.newPage();
    try {
      await tab.goto(odd);
      await tab.evaluate(() => window.viewer.settled());
      const files = await tab.evaluate(async () => {
        const q = new URLSearchParams(location.search);
        return (await (await fetch("/api/files?token=" + q.get("token"))).json()).files;
      });
      assert.equal(files[0].channels[0].yInc, "NaN");
      assert.equal(files[1].channels[0].xInc, "Infinity");
      const notice = await tab.$eval("#notices", (el) => el.textContent);
      assert.match(notice, /noscale\.wfm: CH1 has no values: its scale \(yInc\) is NaN/);
      assert.match(notice, /norate\.wfm: CH1 is not drawn: its sample rate is 0/);
      const metadata = await tab.$eval("#metadata", (el) => el.textContent);
      assert.match(metadata, /NaN/);
      assert.doesNotMatch(metadata, /null/);
    } finally {
      await tab.close();
      child.kill("SIGTERM");
    }
  });

  if (args.screenshot) {
    const shot = await browser.newPage();
    const base = address.split("#")[0];
    // The Tavik file's two channels, stacked, with both pairs of cursors.
    await shot.goto(`${base}#t0=-0.00005&t1=0.00005&hide=0.0&stacked=1&tc=-0.0000312,0.0000188&lc=2.4,-2.4`);
    await shot.evaluate(() => window.viewer.settled());
    await shot.waitForFunction(() => document.querySelectorAll("#measurements td").length > 0, { timeout: 30000 });
    await shot.screenshot({ path: args.screenshot });
    await shot.close();
  }

  await check("the self-contained page draws the spike from its embedded pyramid and zooms to its finest level", async () => {
    const html = standalone;
    assert.equal(written.status, 0, written.stderr);
    const offline = await browser.newPage();
    const requests = [];
    offline.on("request", (r) => requests.push(r.url()));
    await offline.goto("file://" + html);
    await offline.evaluate(() => window.viewer.settled());
    const r = await offline.evaluate(() => window.viewer.plotRect());
    const bucket = await offline.evaluate(() => window.viewer.state.traces[0].pyramid.bucket);
    const bytes = (b) => 2 * Math.ceil(Math.ceil(n / b) / 3) * 4;  // min and max, base64
    assert.ok(bytes(bucket) <= 300000 / 4 && bytes(bucket / 2) > 300000 / 4, `the finest level that fits a quarter has ${bucket} samples an entry`);
    // The rest of the budget holds raw samples: the page grows up to the budget.
    const size = statSync(html).size;
    assert.ok(size <= 300000 + 80000 && size > 0.9 * 300000, `a page of ${size} bytes for a budget of 300000`);
    const spikeColumn = Math.floor(facts.spike * r.width / n);
    const pixels = await offline.evaluate((px) => {
      const c = document.getElementById("plot");
      return Array.from(c.getContext("2d").getImageData(px, 0, 1, c.height).data);
    }, r.left + spikeColumn);
    assert.ok(yellowAt(pixels, rowOf(facts.spikeCode)), "the spike");
    await offline.evaluate((t) => window.viewer.setView(t, t + 1e-12), timeOf(facts.spike));
    const v = await offline.evaluate(() => window.viewer.state.view);
    assert.ok((v.t1 - v.t0) / meta.xInc >= bucket * r.width * 0.999, "no deeper than one finest entry a pixel");
    await offline.evaluate(() => window.viewer.settled());
    assert.match(await offline.$eval("#notices", (el) => el.textContent), /The finest level this page stores is reached here/);
    assert.match(await offline.$eval("#measurements", (el) => el.textContent), /they do not follow the view/);
    assert.ok(await offline.$$eval("#measurements tr[data-key]", (rows) => rows.length) > 10, "the whole record's measurements");
    assert.ok(requests.every((u) => u.startsWith("file://")), requests.join(" "));
    await offline.close();
  });
  await check("with nine files and two tabs, no request of the page waits a second", async () => {
    const files = [];
    for (let k = 0; k < 9; ++k) {
      const file = path.join(work, `nine-${k}.wfm`);
      const made = spawnSync(args.tool, ["synth", "--loaders", args.loaders, "-o", file, "--samples", "2000000",
                                         "--family", ["Belvo", "Corvel", "Ulmar", "Tavik"][k % 4], "--channels", "2"],
                             { encoding: "utf8" });
      assert.equal(made.status, 0, made.stderr);
      files.push(file);
    }
    const { child, address: nine } = await startServer(files);
    const tabs = [await browser.newPage(), await browser.newPage()];
    try {
      await Promise.all(tabs.map((t) => t.goto(nine)));
      await Promise.all(tabs.map((t) => t.evaluate(() => window.viewer.settled())));
      // Wheel steps in both tabs at once, each step a new window for every channel and its measurements.
      for (let step = 0; step < 12; ++step)
        await Promise.all(tabs.map((t, k) => t.evaluate((f) => {
          const v = window.viewer.state.view, c = (v.t0 + v.t1) / 2, s = (v.t1 - v.t0) * f;
          window.viewer.setView(c - s / 2, c + s / 2);
          return window.viewer.settled();
        }, step < 8 ? 0.5 : 2.5 + k)));
      await new Promise((r) => setTimeout(r, 500));
      for (const t of tabs) {
        const slow = await t.evaluate(() => performance.getEntriesByType("resource")
          .filter((e) => e.name.includes("/api/")).map((e) => [e.duration, e.name.replace(/token=[0-9a-f]+/, "")]));
        assert.ok(slow.length > 50, `${slow.length} requests`);
        const worst = slow.reduce((a, b) => (b[0] > a[0] ? b : a));
        assert.ok(worst[0] < 1000, `a request waited ${worst[0]} ms: ${worst[1]}`);
      }
    } finally {
      for (const t of tabs) await t.close();
      child.kill("SIGTERM");
    }
  });

  await check("an --html page of a small capture holds its samples and zooms to single samples, offline", async () => {
    const small = path.join(work, "small.wfm"), html = path.join(work, "small.html");
    const made = spawnSync(args.tool, ["synth", "--loaders", args.loaders, "-o", small, "--samples", "10000", "--wave", "square"],
                           { encoding: "utf8" });
    assert.equal(made.status, 0, made.stderr);
    const paged = spawnSync(args.tool, ["view", "--loaders", args.loaders, "--html", html, small], { encoding: "utf8" });
    assert.equal(paged.status, 0, paged.stderr);
    const offline = await browser.newPage();
    const requests = [];
    offline.on("request", (r) => requests.push(r.url()));
    await offline.goto("file://" + html);
    await offline.evaluate(() => window.viewer.settled());
    const m = await offline.evaluate(() => window.viewer.state.traces[0].meta);
    await offline.evaluate((t0, t1) => window.viewer.setView(t0, t1), m.xOr + 5000 * m.xInc, m.xOr + 5003 * m.xInc);
    await offline.evaluate(() => window.viewer.settled());
    const shown = await offline.evaluate(() => ({ v: window.viewer.state.view, d: window.viewer.state.results[0].data }));
    assert.ok((shown.v.t1 - shown.v.t0) / m.xInc <= 4.001, `a span of ${(shown.v.t1 - shown.v.t0) / m.xInc} samples`);
    assert.ok(Array.isArray(shown.d.samples) && shown.d.samples.length <= 6, "single samples drawn");
    assert.equal(await offline.$eval("#notices", (el) => el.textContent), "", "no limit reached");
    assert.ok(requests.every((u) => u.startsWith("file://")), requests.join(" "));
    await offline.close();
  });
} finally {
  await browser.close();
  server.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
finish();
