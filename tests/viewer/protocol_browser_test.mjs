// The protocol rows of wfmtool view in headless Chromium, driven by
// puppeteer-core: stacked, each stack's rows stand directly under the last
// shown of its channels' lanes (UART on CH2, SPI on CH1, CH3 and CH4), follow
// hidden channels and overlay mode, and hover, zoom and the level cursors
// follow them; the --html page opened from file:// shows the rows and texts
// /api/annotations serves, within its budget (what does not fit is said on
// stderr and in the page, and hatched), says when a decoder finds nothing,
// and no "</script>" in a text or a name breaks out of its data.
//
//   node protocol_browser_test.mjs --tool WFMTOOL --fixtures BIN --loaders DIR
// Exit 77 (skipped) when chromium or puppeteer-core is missing, except with CI set.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { checks, ignoreDecoderLeaks, launchBrowser, parseArgs, startServer, toolRunner } from "./browser_harness.mjs";

const args = parseArgs();
const work = mkdtempSync(path.join(tmpdir(), "ostrel-protocol-"));
const { check, finish } = checks();
ignoreDecoderLeaks(work);
const { toolRun, toolOk } = toolRunner(args);

// lanes.wfm: CH1 SPI clock, CH2 a UART line, CH3 SPI data, CH4 SPI select; in a
// folder whose name would end a script element and start another.
assert.equal(spawnSync(args.fixtures, [work]).status, 0, "the fixtures are written");
const hostile = path.join(work, "a</script><script>window.pwned=1</script>");
mkdirSync(hostile, { recursive: true });
const lanes = path.join(hostile, "lanes.wfm");
renameSync(path.join(work, "lanes.wfm"), lanes);
const uartStack = "uart:rx=CH2:baudrate=115200:format=ascii:rx_packet_delim=10";
const spiStack = "spi:clk=CH1:mosi=CH3:cs=CH4";
const protocols = ["-P", uartStack, "-P", spiStack];
const packet = "</script><b>[0A]";
const spiBytes = JSON.parse(toolOk("decode", lanes, "-P", spiStack, "--json")).files[0].annotations.filter((a) => a.class === "mosi-data");

const browser = await launchBrowser(work);
const live = await startServer(args.tool, args.loaders, [lanes], protocols);
// Waits until the view is drawn and every row whose channels are shown has its answer.
const settled = async (page) => {
  await page.evaluate(() => window.viewer.settled());
  await page.waitForFunction(() => window.viewer.state.annotationRows.every((row) => row.answer ||
    !window.viewer.state.traces.some((t) => t.visible && t.file === row.file && row.channels.includes(t.index))), { timeout: 30000 });
  await page.evaluate(() => window.viewer.settled());
};
// The lanes by channel name and the rows by stack, from the page's own layout.
const geometry = (page) => page.evaluate(() => {
  const v = window.viewer, l = v.layout(), r = v.plotRect();
  const lanes = Object.fromEntries(v.state.traces.filter((t) => l.lanes.has(t.key)).map((t) => {
    const b = l.lanes.get(t.key);
    return [t.meta.name, { top: b.top, bottom: b.top + b.height }];
  }));
  const rows = v.state.annotationRows.map((row, i) => ({ decoder: row.decoder, class: row.class, channels: row.channels,
    top: l.rows[i].top, bottom: l.rows[i].top + l.rows[i].height }));
  return { lanes, rows, plotBottom: r.top + r.height };
});
const open = async (url) => {
  const page = await browser.newPage();
  await page.goto(url);
  await settled(page);
  return page;
};
const stackedUrl = (address) => `${address.split("#")[0]}#stacked=1`;

try {
  await check("stacked: the UART rows directly under CH2's lane, the SPI rows under CH4's, the last of CH1, CH3, CH4", async () => {
    const page = await open(stackedUrl(live.address));
    const g = await geometry(page);
    const uart = g.rows.filter((r) => r.decoder === "uart"), spi = g.rows.filter((r) => r.decoder === "spi");
    assert.ok(uart.length >= 4 && spi.length >= 3, JSON.stringify(g.rows.map((r) => r.class)));
    assert.deepEqual([...new Set(uart.map((r) => r.channels.join()))], ["1"]);
    assert.deepEqual([...new Set(spi.map((r) => r.channels.join()))], ["0,2,3"]);
    // Between the decoded lane and the next, one after another from the lane's bottom.
    const between = (rows, lane, next) => rows.forEach((row, k) => {
      assert.ok(Math.abs(row.top - (lane.bottom + k * (row.bottom - row.top))) < 1e-6, `${row.class} at ${row.top}, lane ends ${lane.bottom}`);
      assert.ok(row.bottom <= next + 1e-6, `${row.class} ends ${row.bottom}, the next lane starts ${next}`);
    });
    between(uart, g.lanes.CH2, g.lanes.CH3.top);
    between(spi, g.lanes.CH4, g.plotBottom);
    assert.ok(g.lanes.CH1.bottom <= g.lanes.CH2.top + 1e-6 && g.lanes.CH3.bottom <= g.lanes.CH4.top + 1e-6, "no row between CH1, CH2 and CH3, CH4");
    // Drawn where the layout says: the first SPI byte's box fills its place in the mosi-data row, and nothing of it in CH4's lane.
    await page.evaluate((a, b) => window.viewer.setView(a, b), spiBytes[0].start - 2e-6, spiBytes[3].end + 2e-6);
    await settled(page);
    const drawn = await page.evaluate(() => {
      const v = window.viewer, rows = v.state.annotationRows, i = rows.findIndex((r) => r.class === "mosi-data");
      const [start] = rows[i].answer.annotations[0], t = v.state.traces[3], band = v.layout().rows[i];
      const x = Math.round(v.xOfTime(t.meta.xOr + start * t.meta.xInc)) + 6;
      const g2 = document.getElementById("plot").getContext("2d");
      const at = (y) => Array.from(g2.getImageData(x, Math.round(y), 1, 1).data.slice(0, 3));
      return { box: at(band.top + band.height - 5), lane: at(v.layout().lanes.get("0.3").top + 5), colour: t.colour };
    });
    // The box: the channel's colour at a fifth over the rows' background.
    const rgb = [1, 3, 5].map((k) => parseInt(drawn.colour.slice(k, k + 2), 16));
    const fill = rgb.map((c, k) => 0.2 * c + 0.8 * [0x0f, 0x15, 0x1c][k]);
    const near = (a, b) => a.every((c, k) => Math.abs(c - b[k]) <= 4);
    assert.ok(near(drawn.box, fill), `the box's fill in the row: ${JSON.stringify({ ...drawn, fill })}`);
    assert.ok(!near(drawn.lane, fill), `no box in CH4's lane: ${JSON.stringify(drawn)}`);
    await page.close();
  });

  await check("rows follow the shown channels: CH4 hidden, the SPI rows under CH3; CH2 hidden, the UART rows at the bottom; overlaid, all below the traces", async () => {
    const page = await open(stackedUrl(live.address));
    await page.click('#channels input[data-key="0.3"]');
    await settled(page);
    let g = await geometry(page);
    const spi = g.rows.filter((r) => r.decoder === "spi");
    assert.ok(spi[0].top === g.lanes.CH3.bottom && spi.at(-1).bottom <= g.plotBottom, JSON.stringify({ spi, lanes: g.lanes }));
    assert.equal(g.lanes.CH4, undefined, "no lane for the hidden channel");
    await page.click('#channels input[data-key="0.1"]');
    await settled(page);
    g = await geometry(page);
    const uart = g.rows.filter((r) => r.decoder === "uart");
    assert.ok(uart[0].top >= g.rows.filter((r) => r.decoder === "spi").at(-1).bottom && uart.at(-1).bottom <= g.plotBottom + 1e-6,
              JSON.stringify(g));
    assert.ok(await page.evaluate(() => window.viewer.state.annotationRows.filter((r) => r.decoder === "uart").every((r) => r.answer === null)),
              "no answer for rows none of whose channels is shown");
    await page.click('#channels input[data-key="0.1"]');
    await page.click('#channels input[data-key="0.3"]');
    await page.click("#stacked");
    await settled(page);
    g = await geometry(page);
    const laneBottom = g.lanes.CH1.bottom;
    assert.ok(Object.values(g.lanes).every((l) => l.bottom === laneBottom), "overlaid: one lane");
    assert.ok(g.rows.every((r) => r.top >= laneBottom - 1e-6 && r.bottom <= g.plotBottom + 1e-6), JSON.stringify(g));
    await page.close();
  });

  await check("hover names the annotation under the pointer; zoom moves the boxes with the trace; a level cursor is caught in its lane", async () => {
    const page = await open(stackedUrl(live.address));
    const target = await page.evaluate(() => {
      const v = window.viewer, rows = v.state.annotationRows, i = rows.findIndex((r) => r.class === "rx-packet");
      const [start, end] = rows[i].answer.annotations[0], t = v.state.traces[1], band = v.layout().rows[i];
      const dpr = window.devicePixelRatio || 1;
      return { x: v.xOfTime(t.meta.xOr + (start + end) / 2 * t.meta.xInc) / dpr, y: (band.top + band.height / 2) / dpr };
    });
    const box = await page.$eval("#plot", (el) => { const b = el.getBoundingClientRect(); return { left: b.left, top: b.top }; });
    await page.mouse.move(box.left + target.x, box.top + target.y);
    const title = await page.$eval("#plot", (el) => el.title);
    assert.equal(title.split("\n")[0], packet, title);
    assert.match(title.split("\n")[1], /^uart rx-packet of .*lanes\.wfm: CH2$/, title);
    // Over a lane, no row's text.
    await page.mouse.move(box.left + target.x, box.top + (await page.evaluate(() => window.viewer.layout().lanes.get("0.0").top + 10)));
    assert.equal(await page.$eval("#plot", (el) => el.title), "");
    // Zoomed into the third and fourth SPI bytes: those two, where the trace puts their samples.
    const meta = await page.evaluate(() => window.viewer.state.traces[0].meta);
    await page.evaluate((a, b) => window.viewer.setView(a, b), spiBytes[2].start + 1e-7, spiBytes[3].end - 1e-7);
    await settled(page);
    const zoomed = await page.evaluate(() => {
      const v = window.viewer, row = v.state.annotationRows.find((r) => r.class === "mosi-data"), t = v.state.traces[3];
      return row.answer.annotations.map(([s, e, text]) => ({ text, x0: v.xOfTime(t.meta.xOr + s * t.meta.xInc), s }));
    });
    assert.deepEqual(zoomed.map((a) => a.text), [spiBytes[2].text, spiBytes[3].text]);
    const x0 = await page.evaluate((t) => window.viewer.xOfTime(t), meta.xOr + spiBytes[3].startSample * meta.xInc);
    assert.ok(Math.abs(zoomed[1].x0 - x0) < 1e-6, `${zoomed[1].x0} / ${x0}`);
    // The level cursors of the first channel shown stand in its lane, and one is dragged there.
    await page.focus("#plot");
    await page.keyboard.press("l");
    const cursor = await page.evaluate(() => {
      const v = window.viewer, t = v.state.traces[0], m = t.meta, lane = v.layout().lanes.get("0.0");
      const y = v.yOfCode(t, v.state.levelCursors[1] / m.yInc + m.yRef + m.yOr);
      return { y, top: lane.top, bottom: lane.top + lane.height, before: v.state.levelCursors[1] };
    });
    assert.ok(cursor.y > cursor.top && cursor.y < cursor.bottom, JSON.stringify(cursor));
    const dpr = await page.evaluate(() => window.devicePixelRatio || 1);
    await page.mouse.move(box.left + 300, box.top + cursor.y / dpr);
    await page.mouse.down();
    await page.mouse.move(box.left + 300, box.top + cursor.y / dpr + 15, { steps: 3 });
    await page.mouse.up();
    const after = await page.evaluate(() => window.viewer.state.levelCursors[1]);
    assert.ok(after < cursor.before, `the cursor dragged down: ${cursor.before} -> ${after}`);
    await page.close();
  });

  // Every row's answer for the whole record and for a window, as the page holds them.
  const answers = async (page, t0, t1) => {
    await page.evaluate((a, b) => window.viewer.setView(a, b), t0, t1);
    await settled(page);
    return page.evaluate(() => window.viewer.state.annotationRows.map((r) => ({ decoder: r.decoder, class: r.class, channels: r.channels, answer: r.answer })));
  };
  const html = path.join(work, "lanes.html");
  const written = toolRun("view", "--html", html, ...protocols, lanes);

  await check("the --html page from file:// shows the rows and texts /api/annotations serves, at the same places", async () => {
    assert.equal(written.stderr, "", "nothing left out, nothing to warn");
    const page = await open(stackedUrl(live.address));
    const offline = await open(`file://${html}#stacked=1`);
    const whole = await page.evaluate(() => window.viewer.state.whole);
    const spans = [[whole.t0, whole.t1], [-1.2e-3, -1.1e-3], [whole.t0 + 2e-4, whole.t0 + 3e-4]];
    for (const [t0, t1] of spans) {
      const a = await answers(page, t0, t1), b = await answers(offline, t0, t1);
      assert.ok(a.some((r) => r.answer.annotations.length > 0), `some annotations in ${t0}..${t1}`);
      assert.deepEqual(b, a, `${t0}..${t1}`);
    }
    // Straight from the server: the packet's text, as the offline page holds it.
    const token = new URL(live.address).searchParams.get("token");
    const rows = await page.evaluate(() => window.viewer.state.annotationRows.map((r) => r.class));
    const served = await page.evaluate(async (t, i) => (await fetch(`/api/annotations?token=${t}&row=${i}&first=0&count=40000`)).json(),
                                       token, rows.indexOf("rx-packet"));
    assert.deepEqual(served.annotations.map((x) => x[2]), [packet]);
    assert.deepEqual(await geometry(offline), await geometry(page));
    assert.equal(await offline.$eval("#notices", (el) => el.textContent), "");
    await page.close(); await offline.close();
  });

  await check("no '</script>' in a text or a file name breaks out of the page's data", async () => {
    const source = readFileSync(html, "utf8");
    const data = source.slice(source.indexOf('<script id="embedded"'));
    assert.equal(data.slice(data.indexOf(">") + 1, data.indexOf("</script>")).includes("<"), false, "no '<' inside the data");
    const offline = await open(`file://${html}`);
    const seen = await offline.evaluate(() => ({ pwned: window.pwned, name: window.viewer.state.files[0].name,
      texts: window.viewer.state.annotationRows.flatMap((r) => r.annotations.map((a) => a[2])) }));
    assert.equal(seen.pwned, undefined);
    assert.equal(seen.name, lanes);
    assert.ok(seen.texts.includes(packet), "the packet's text as decoded");
    await offline.close();
  });

  await check("a decoder that finds nothing is said on stderr and in both pages, and gives no row", async () => {
    const quiet = ["-P", "i2c:scl=CH1:sda=CH4"];
    const page = path.join(work, "quiet.html");
    const run = toolRun("view", "--html", page, ...quiet, lanes);
    assert.match(run.stderr, /warning: -P i2c:scl=CH1:sda=CH4 found no annotation in the record/, run.stderr);
    const server = await startServer(args.tool, args.loaders, [lanes], quiet);
    try {
      for (const url of [server.address, `file://${page}`]) {
        const p = await open(url);
        assert.match(await p.$eval("#notices", (el) => el.textContent), /-P i2c:scl=CH1:sda=CH4 found no annotation in the record/, url);
        assert.equal(await p.evaluate(() => window.viewer.state.annotationRows.length), 0);
        assert.ok(await p.evaluate(() => window.viewer.state.results.length === 4), "the traces are drawn");
        await p.close();
      }
    } finally { server.child.kill("SIGTERM"); }
  });

  await check("past the budget the page carries the first annotations, says where they end on stderr and in the page, and hatches the rest", async () => {
    const many = path.join(work, "many.wfm");
    toolOk("synth", "-o", many, "--family", "Tavik", "--wave", "uart", "--data", "U".repeat(4000), "--baud", "1000000",
           "--sample-rate", "8e6", "--samples", "360000");
    const page = path.join(work, "many.html"), budget = 200000;
    const stack = "uart:rx=CH1:baudrate=1000000";
    const run = toolRun("view", "--html", page, "--budget", String(budget), "-P", stack, many);
    const said = run.stderr.match(/warning: the page carries (\d+) of the (\d+) protocol annotations, those that start before sample (\d+), within half of --budget 200000/);
    assert.ok(said, run.stderr);
    const [carried, kept, cut] = said.slice(1).map(Number);
    assert.equal(kept, 4000 * 11, "every annotation decoded");
    assert.ok(carried > 1000 && carried < kept, `${carried} carried`);
    const decoded = JSON.parse(toolOk("decode", many, "-P", stack, "--json")).files[0].annotations;
    assert.equal(decoded.filter((a) => a.startSample < cut).length, carried, "every annotation before the cut, none after");
    const source = readFileSync(page, "utf8"), start = source.indexOf('type="application/json">') + 24;
    const data = JSON.parse(source.slice(start, source.indexOf("</script>", start)));
    assert.ok(JSON.stringify(data.annotationRows).length <= budget / 2, "within half the budget");
    const offline = await open(`file://${page}`);
    const notice = await offline.$eval("#notices", (el) => el.textContent);
    assert.match(notice, new RegExp(`This page carries ${carried} of the ${kept} protocol annotations, those that start before .*s; past it the rows are hatched`), notice);
    // The rows hold those before the cut; around it (as near as the page's samples let it zoom) the rows are hatched past it.
    const held = await offline.evaluate(() => window.viewer.state.annotationRows.map((r) => r.annotations.map(([s]) => s)));
    assert.equal(held.flat().length, carried);
    assert.ok(held.flat().every((s) => s < cut), "none past the cut");
    const meta = await offline.evaluate(() => window.viewer.state.traces[0].meta);
    const t = (i) => meta.xOr + i * meta.xInc;
    await answers(offline, t(cut - 400), t(cut + 400));
    const hatched = await offline.evaluate((i) => {
      const v = window.viewer, band = v.layout().rows[0], x = Math.round(v.xOfTime(v.state.traces[0].meta.xOr + i * v.state.traces[0].meta.xInc));
      const g = document.getElementById("plot").getContext("2d");
      return Array.from(g.getImageData(x + 40, Math.round(band.top + 4), 1, 1).data.slice(0, 3));
    }, cut);
    // The hatch: grey at 0.22 over the rows' background.
    const grey = [138, 152, 168].map((c, k) => 0.22 * c + 0.78 * [0x0f, 0x15, 0x1c][k]);
    assert.ok(hatched.every((c, k) => Math.abs(c - grey[k]) <= 4), `hatched past the cut: ${hatched} / ${grey}`);
    await offline.close();
  });
} finally {
  await browser.close();
  live.child.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
}
finish();
