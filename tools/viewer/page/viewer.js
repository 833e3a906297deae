"use strict";
// The viewer page: every channel drawn by hand on one canvas, each pixel
// column the minimum and maximum code of its samples, from the server (or,
// in a self-contained page, from the pyramid level it carries).
(() => {
  // The palette and the engineering prefixes come from the server (or the
  // page's data), the tools' one source of each.
  let COLOURS = ["#f5d90a"], PREFIXES = { "0": "" };
  const BACKGROUND = "#0b0f14", GRID = "#1f2a36", AXIS = "#8a98a8", TRIGGER = "#fb7185";
  const ROW_BACKGROUND = "#0f151c", NOT_CARRIED = "rgba(138,152,168,0.22)";
  // A row of annotations in CSS pixels, and the annotations one answer holds at most (as the server's).
  const ROW_HEIGHT = 20;
  let ANNOTATIONS_PER_ANSWER = 2000;
  const MARGIN = { left: 78, right: 12, top: 12, bottom: 34 };
  const embedded = JSON.parse(document.getElementById("embedded").textContent);
  const token = new URLSearchParams(location.search).get("token") || "";
  // This tab's name for the server: a newer measurement of the same channel
  // from this tab replaces an older one still queued or running.
  const viewId = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, "0")).join("");
  const canvas = document.getElementById("plot");
  const ctx = canvas.getContext("2d");

  const state = {
    traces: [], files: [], maxWidth: 8192, measurements: false, measurementFields: [],
    annotationRows: [], annotationNotice: "",
    spectrum: { available: false, key: null, window: "hann", scaling: "density", log: false, shown: null },
    whole: { t0: 0, t1: 1 }, view: { t0: 0, t1: 1 },
    stacked: false, snap: false, gate: false, timeCursors: null, levelCursors: null, axis: null,
    ready: false, results: [], box: null, drag: null, paints: 0,
  };

  // ---- numbers -----------------------------------------------------------
  // The exponent of the prefix for |x|: a multiple of 3 within the prefixes given.
  function prefixExponent(x) {
    const known = Object.keys(PREFIXES).map(Number);
    return Math.max(Math.min(...known), Math.min(Math.max(...known), Math.floor(Math.log10(Math.abs(x)) / 3) * 3));
  }
  function eng(x, unit, digits = 4) {
    if (!Number.isFinite(x)) return String(x) + (unit ? " " + unit : "");
    if (x === 0) return "0 " + unit;
    const e = prefixExponent(x);
    let m = (x / Math.pow(10, e)).toPrecision(digits);
    if (m.includes(".")) m = m.replace(/0+$/, "").replace(/\.$/, "");
    return m + " " + PREFIXES[e] + unit;
  }
  function unitOf(code) { return code === 0 ? "V" : code === 1 ? "A" : ""; }
  // t with an engineering prefix and as many decimals as resolving steps of
  // resolution needs, so two times that far apart never read the same.
  function timeText(t, resolution, unit = "s") {
    if (!Number.isFinite(t)) return String(t) + " " + unit;
    const scale = Math.max(Math.abs(t), Math.abs(resolution) || 0);
    const e = scale > 0 ? prefixExponent(scale) : 0;
    const step = Math.abs(resolution) / Math.pow(10, e);
    const decimals = step > 0 && Number.isFinite(step) ? Math.max(0, Math.min(15, Math.ceil(-Math.log10(step) - 1e-9))) : 3;
    return (t / Math.pow(10, e)).toFixed(decimals) + " " + PREFIXES[e] + unit;
  }
  // The time axis of a view: its ticks, and a reference when the span is
  // small next to the absolute time, as a scope shows a delay and a time per
  // division: the labels then read from the reference, printed once.
  function timeAxis(t0, t1, count) {
    const at = ticks(t0, t1, count);
    const step = at.length > 1 ? at[1] - at[0] : t1 - t0;
    const far = Math.max(Math.abs(t0), Math.abs(t1));
    if (!(far / (t1 - t0) > 1000)) return { reference: null, ticks: at.map((t) => ({ t, label: timeText(t, step) })) };
    // A round reference at or before the view: a multiple of a power of ten above the span.
    const unit = Math.pow(10, Math.ceil(Math.log10(t1 - t0)));
    const reference = Math.floor(t0 / unit) * unit;
    return {
      reference: { t: reference, label: timeText(reference, step) },
      ticks: at.map((t) => ({ t, label: "+" + timeText(t - reference, step) })),
    };
  }
  // Ticks at 1, 2 or 5 times a power of ten, about count of them over [a, b].
  function ticks(a, b, count) {
    const span = b - a;
    if (!(span > 0) || !Number.isFinite(span)) return [];
    const raw = span / count, p = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((k) => k * p).find((s) => s >= raw);
    const out = [];
    for (let v = Math.ceil(a / step) * step; v <= b + step * 1e-9; v += step) out.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    return out;
  }

  // ---- geometry ----------------------------------------------------------
  function plotRect() {
    const dpr = window.devicePixelRatio || 1;
    const left = Math.round(MARGIN.left * dpr), top = Math.round(MARGIN.top * dpr);
    return { left, top, width: canvas.width - left - Math.round(MARGIN.right * dpr),
             height: canvas.height - top - Math.round(MARGIN.bottom * dpr), dpr };
  }
  function xOfTime(t) { const r = plotRect(); return r.left + (t - state.view.t0) / (state.view.t1 - state.view.t0) * r.width; }
  function timeOfX(x) { const r = plotRect(); return state.view.t0 + (x - r.left) / r.width * (state.view.t1 - state.view.t0); }
  function visibleTraces() { return state.traces.filter((t) => t.visible); }
  // Where the traces and the rows of protocol annotations stand in the plot.
  // Overlaid: one lane for every trace, the rows below it. Stacked: each
  // shown trace its lane and, directly under it, the rows of the stacks whose
  // last shown channel it is, as a logic analyser draws a decode under its
  // channels; rows none of whose channels is shown stand at the bottom.
  // lanes: by trace key; rows: by row index; each { top, height }.
  let layoutCache = null;
  function layout() {
    const r = plotRect(), rows = state.annotationRows;
    const key = `${canvas.width},${canvas.height},${rows.length},${state.stacked},${state.traces.map((t) => (t.visible ? 1 : 0)).join("")}`;
    if (layoutCache && layoutCache.key === key) return layoutCache;
    const shown = visibleTraces();
    // Rows keep their height until they would take half the plot.
    const rowHeight = rows.length ? Math.min(ROW_HEIGHT * r.dpr, Math.floor(r.height / 2 / rows.length)) : 0;
    const laneHeight = (r.height - rows.length * rowHeight) / Math.max(1, state.stacked ? shown.length : 1);
    const lanes = new Map(), rowBands = new Array(rows.length);
    let y = r.top;
    const rowsUnder = (trace) => rows.forEach((row, i) => {
      if (rowAnchor(row) === trace) { rowBands[i] = { top: y, height: rowHeight }; y += rowHeight; }
    });
    if (state.stacked) {
      for (const trace of shown) { lanes.set(trace.key, { top: y, height: laneHeight }); y += laneHeight; rowsUnder(trace); }
    } else {
      for (const trace of state.traces) lanes.set(trace.key, { top: y, height: laneHeight });
      y += laneHeight;
      for (const trace of shown) rowsUnder(trace);
    }
    rowsUnder(null);
    layoutCache = { key, lanes, rows: rowBands, rowHeight };
    return layoutCache;
  }
  // The band of the plot a trace is drawn in, a pixel inside its lane.
  function laneOf(trace) {
    const r = plotRect(), l = layout(), band = l.lanes.get(trace.key) || l.lanes.values().next().value ||
      { top: r.top, height: r.height - l.rows.length * l.rowHeight };
    // A pixel of room above code 255 and below code 0, so neither is drawn half outside.
    const pad = 2 * r.dpr;
    return { top: band.top + pad, height: band.height - 2 * pad };
  }
  // Code 255 at the top of the lane, 0 at its bottom, each code a 1/256 band.
  function yOfCode(trace, code) { const l = laneOf(trace); return l.top + (255.5 - code) * l.height / 256; }
  function codeOfY(trace, y) { const l = laneOf(trace); return 255.5 - (y - l.top) * 256 / l.height; }
  function valueOfCode(trace, code) { const m = trace.meta; return (code - m.yRef - m.yOr) * m.yInc; }
  function codeOfValue(trace, v) { const m = trace.meta; return v / m.yInc + m.yRef + m.yOr; }
  function timeOfSample(trace, i) { return trace.meta.xOr + i * trace.meta.xInc; }
  function activeTrace() { return visibleTraces()[0] || state.traces[0]; }

  // ---- data sources ------------------------------------------------------
  function apiUrl(path, params) {
    const q = new URLSearchParams({ token, ...params });
    return path + "?" + q.toString();
  }
  async function getJson(path, params = {}) {
    const res = await fetch(apiUrl(path, params), { cache: "no-store" });
    const body = await res.json();
    if (!res.ok) { const e = new Error(body.error || res.statusText); e.body = body; throw e; }
    return body;
  }
  function decodeBase64(text) {
    const bin = atob(text), out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; ++i) out[i] = bin.charCodeAt(i);
    return out;
  }
  // The embedded level and the levels above it, each halving the one below.
  function embeddedPyramid(level) {
    const mins = [decodeBase64(level.min)], maxs = [decodeBase64(level.max)];
    while (mins[mins.length - 1].length > 1) {
      const lo = mins[mins.length - 1], hi = maxs[maxs.length - 1], n = Math.ceil(lo.length / 2);
      const a = new Uint8Array(n), b = new Uint8Array(n);
      for (let j = 0; j < n; ++j) {
        const k = Math.min(2 * j + 1, lo.length - 1);
        a[j] = Math.min(lo[2 * j], lo[k]); b[j] = Math.max(hi[2 * j], hi[k]);
      }
      mins.push(a); maxs.push(b);
    }
    return { bucket: level.bucket, mins, maxs };
  }
  // Extent of the buckets [lo, hi) of the finest level: the odd one at each end per level.
  function bucketExtent(p, lo, hi) {
    let min = 255, max = 0;
    for (let level = 0; lo < hi; ++level) {
      const a = p.mins[level], b = p.maxs[level];
      if (lo & 1) { min = Math.min(min, a[lo]); max = Math.max(max, b[lo]); ++lo; }
      if (hi & 1) { --hi; min = Math.min(min, a[hi]); max = Math.max(max, b[hi]); }
      lo >>>= 1; hi >>>= 1;
    }
    return [min, max];
  }
  function embeddedColumns(trace, first, count, width) {
    const p = trace.pyramid, mins = new Array(width), maxs = new Array(width);
    for (let c = 0; c < width; ++c) {
      const a = first + Math.floor(c * count / width), b = first + Math.floor((c + 1) * count / width);
      const e = bucketExtent(p, Math.floor(a / p.bucket), Math.ceil(Math.max(b, a + 1) / p.bucket));
      mins[c] = e[0]; maxs[c] = e[1];
    }
    return { first, count, width, min: mins, max: maxs };
  }
  // A window the self-contained page holds the raw samples of, as the server would answer it.
  function rawColumns(trace, first, count, width) {
    const raw = trace.raw, at = first - raw.first;
    if (count <= width) return { first, count, samples: Array.from(raw.samples.subarray(at, at + count)) };
    const mins = new Array(width), maxs = new Array(width);
    for (let c = 0; c < width; ++c) {
      const a = at + Math.floor(c * count / width), b = at + Math.floor((c + 1) * count / width);
      let lo = 255, hi = 0;
      for (let i = a; i < b; ++i) { const v = raw.samples[i]; if (v < lo) lo = v; if (v > hi) hi = v; }
      mins[c] = lo; maxs[c] = hi;
    }
    return { first, count, width, min: mins, max: maxs };
  }
  function rawCovers(trace, first, count) {
    const raw = trace.raw;
    return !!raw && first >= raw.first && first + count <= raw.first + raw.samples.length;
  }
  function columns(trace, first, count, width) {
    // Raw samples where the page holds them and the pyramid is coarser than the columns.
    if (rawCovers(trace, first, count) && (!trace.pyramid || count / width < trace.pyramid.bucket || count <= 1 << 22))
      return Promise.resolve(rawColumns(trace, first, count, width));
    if (trace.pyramid) return Promise.resolve(embeddedColumns(trace, first, count, width));
    return getJson("/api/columns", { file: trace.file, channel: trace.index, first, count, width });
  }

  // ---- the view ----------------------------------------------------------
  // The narrowest span the page can draw around time t: four samples from
  // the server or where the page holds raw samples, else one entry of the
  // finest stored level a pixel.
  function smallestSpan(t) {
    const r = plotRect();
    let span = Infinity, stored = false;
    for (const tr of state.traces) {
      const m = tr.meta;
      const i = Math.round((t - m.xOr) / m.xInc);
      const raw = !tr.pyramid || (tr.raw && i >= tr.raw.first && i < tr.raw.first + tr.raw.samples.length);
      const samples = raw ? 4 : tr.pyramid.bucket * r.width;
      if (samples * Math.abs(m.xInc) < span) { span = samples * Math.abs(m.xInc); stored = !raw; }
    }
    return Number.isFinite(span) && span > 0 ? { span, stored } : { span: 1e-12, stored: false };
  }
  function setView(t0, t1) {
    const whole = state.whole, wholeSpan = whole.t1 - whole.t0;
    const limit = smallestSpan((t0 + t1) / 2), smallest = limit.span;
    const asked = t1 - t0, span = Math.min(Math.max(asked, smallest), wholeSpan);
    // Said in the page: a self-contained page cannot zoom past the level it stores.
    state.finestReached = limit.stored && asked < smallest && span < wholeSpan;
    if (!(span > 0) || span >= wholeSpan) state.view = { ...whole };
    else {
      const a = Math.min(Math.max(span === asked ? t0 : (t0 + t1) / 2 - span / 2, whole.t0), whole.t1 - span);
      state.view = { t0: a, t1: a + span };
    }
    saveHash();
    refresh();
  }
  function zoomAround(t, factor) { setView(t - (t - state.view.t0) * factor, t + (state.view.t1 - t) * factor); }
  function pan(fraction) { const s = state.view.t1 - state.view.t0; setView(state.view.t0 + s * fraction, state.view.t1 + s * fraction); }

  function saveHash() {
    const q = new URLSearchParams();
    q.set("t0", String(state.view.t0)); q.set("t1", String(state.view.t1));
    const hidden = state.traces.filter((t) => !t.visible).map((t) => t.key);
    if (hidden.length) q.set("hide", hidden.join(","));
    if (state.stacked) q.set("stacked", "1");
    if (state.snap) q.set("snap", "1");
    if (state.gate) q.set("gate", "1");
    if (state.timeCursors) q.set("tc", state.timeCursors.map(String).join(","));
    if (state.levelCursors) q.set("lc", state.levelCursors.map(String).join(","));
    const sp = state.spectrum;
    if (sp.key) q.set("fft", sp.key);
    if (sp.window !== "hann") q.set("fftWindow", sp.window);
    if (sp.scaling !== "density") q.set("fftScaling", sp.scaling);
    if (sp.log) q.set("fftLog", "1");
    history.replaceState(null, "", location.pathname + location.search + "#" + q.toString());
  }
  function loadHash() {
    const q = new URLSearchParams(location.hash.slice(1));
    const num = (s) => (s !== null && s !== "" && Number.isFinite(Number(s)) ? Number(s) : null);
    const pair = (s) => { const p = (s || "").split(",").map(num); return p.length === 2 && p.every((v) => v !== null) ? p : null; };
    const hidden = new Set((q.get("hide") || "").split(","));
    for (const t of state.traces) t.visible = !hidden.has(t.key);
    state.stacked = q.get("stacked") === "1";
    state.snap = q.get("snap") === "1";
    state.gate = q.get("gate") === "1";
    state.timeCursors = pair(q.get("tc"));
    state.levelCursors = pair(q.get("lc"));
    const sp = state.spectrum;
    if (state.traces.some((t) => t.key === q.get("fft"))) sp.key = q.get("fft");
    if (q.get("fftWindow")) sp.window = q.get("fftWindow");
    sp.scaling = q.get("fftScaling") === "power" ? "power" : "density";
    sp.log = q.get("fftLog") === "1";
    const t0 = num(q.get("t0")), t1 = num(q.get("t1"));
    return t0 !== null && t1 !== null && t1 > t0 ? { t0, t1 } : null;
  }

  // ---- fetching and drawing ----------------------------------------------
  let generation = 0, inflight = Promise.resolve();
  function refresh() {
    if (!state.ready) { paint(); return inflight; }
    const gen = ++generation, r = plotRect();
    markSpectrumUpdating();
    const jobs = visibleTraces().map((trace) => {
      const n = trace.meta.samples, xInc = trace.meta.xInc;
      if (undrawnReason(trace)) return Promise.resolve(null);
      const first = Math.min(n, Math.max(0, Math.floor((state.view.t0 - trace.meta.xOr) / xInc)));
      const last = Math.min(n, Math.max(0, Math.ceil((state.view.t1 - trace.meta.xOr) / xInc)));
      const count = last - first;
      if (count <= 0) return Promise.resolve(null);
      const px = (xOfTime(timeOfSample(trace, last)) - xOfTime(timeOfSample(trace, first)));
      const width = Math.max(1, Math.min(state.maxWidth, Math.round(px), r.width * 4));
      // At sample zoom one sample past the right edge as well, so the line reaches the edge;
      // the window measured stays the one shown.
      const window = { first, count };
      const asked = count < width && last < n ? count + 1 : count;
      return columns(trace, first, asked, width).then((data) => ({ trace, data, window }),
        (e) => ({ trace, error: e.message, busy: !!(e.body && e.body.busy), changed: !!(e.body && e.body.changed) }));
    });
    inflight = Promise.all(jobs).then((results) => {
      if (gen !== generation) return;
      state.results = results.filter((x) => x);
      showNotices();
      paint();
      measure();
      spectrum();
      // The rows are part of the drawing: the view is settled once they are drawn too.
      return fetchAnnotations();
    });
    return inflight;
  }

  function paint() {
    const r = plotRect();
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    drawGrid(r);
    ctx.save();
    ctx.beginPath(); ctx.rect(r.left, r.top, r.width, r.height); ctx.clip();
    for (const { trace, data } of state.results) if (data && trace.visible) drawTrace(trace, data);
    ctx.restore();
    drawRows(r);
    ctx.save();
    ctx.beginPath(); ctx.rect(r.left, r.top, r.width, r.height); ctx.clip();
    drawCursors(r);
    if (state.box) {
      ctx.fillStyle = "rgba(120,160,220,0.15)"; ctx.strokeStyle = "#78a0dc";
      const x = Math.min(state.box.x0, state.box.x1), w = Math.abs(state.box.x1 - state.box.x0);
      ctx.fillRect(x, r.top, w, r.height); ctx.strokeRect(x + 0.5, r.top + 0.5, w, r.height - 1);
    }
    ctx.restore();
    readout();
    state.paints++;
  }

  function drawGrid(r) {
    const dpr = r.dpr;
    ctx.font = `${11 * dpr}px system-ui, sans-serif`;
    ctx.fillStyle = AXIS;
    ctx.textAlign = "center"; ctx.textBaseline = "top";
    const axis = timeAxis(state.view.t0, state.view.t1, Math.max(2, Math.floor(r.width / (130 * dpr))));
    state.axis = axis;
    for (const { t, label } of axis.ticks) {
      const x = Math.round(xOfTime(t)) + 0.5;
      ctx.fillStyle = GRID; ctx.fillRect(Math.floor(x), r.top, 1, r.height);
      ctx.fillStyle = AXIS; ctx.fillText(label, x, r.top + r.height + 6 * dpr);
    }
    if (axis.reference) {
      ctx.textAlign = "left";
      ctx.fillStyle = "#e5e7eb";
      ctx.fillText(`from ${axis.reference.label}`, 4 * dpr, r.top + r.height + 6 * dpr);
      ctx.textAlign = "center";
    }
    // The trigger point, t = 0, when the record holds it.
    if (state.whole.t0 <= 0 && 0 <= state.whole.t1 && state.view.t0 <= 0 && 0 <= state.view.t1) {
      const x = Math.floor(xOfTime(0)) + 0.5;
      ctx.fillStyle = TRIGGER; ctx.fillRect(Math.floor(x), r.top, 1, r.height);
      ctx.beginPath(); ctx.moveTo(x - 5 * dpr, r.top); ctx.lineTo(x + 5 * dpr, r.top); ctx.lineTo(x, r.top + 7 * dpr); ctx.fill();
    }
    ctx.textAlign = "right"; ctx.textBaseline = "middle";
    const shown = visibleTraces();
    const labelled = state.stacked ? shown : shown.slice(0, 1);
    for (const trace of labelled) {
      const lane = laneOf(trace), m = trace.meta;
      const v0 = valueOfCode(trace, 0), v1 = valueOfCode(trace, 255);
      const per = Math.max(2, Math.floor(lane.height / (40 * dpr)));
      for (const v of ticks(Math.min(v0, v1), Math.max(v0, v1), per)) {
        const y = yOfCode(trace, codeOfValue(trace, v));
        if (y < lane.top || y > lane.top + lane.height) continue;
        ctx.fillStyle = GRID; ctx.fillRect(r.left, Math.floor(y), r.width, 1);
        ctx.fillStyle = trace.colour; ctx.fillText(eng(v, unitOf(m.yUnit), 3), r.left - 6 * dpr, y);
      }
      if (state.stacked) {
        ctx.fillStyle = "#33414f"; ctx.fillRect(r.left, Math.floor(lane.top + lane.height) - 1, r.width, 1);
        // Each lane named, at its top left.
        ctx.save();
        ctx.textAlign = "left"; ctx.textBaseline = "top"; ctx.fillStyle = trace.colour;
        ctx.fillText(trace.label.split("/").pop(), r.left + 6 * dpr, lane.top + 2 * dpr);
        ctx.restore();
      }
    }
    ctx.strokeStyle = "#33414f"; ctx.strokeRect(r.left - 0.5, r.top - 0.5, r.width + 1, r.height + 1);
  }

  function drawTrace(trace, data) {
    ctx.fillStyle = trace.colour; ctx.strokeStyle = trace.colour;
    if (data.samples) {
      // Few enough samples: each at its time, joined by lines, with a dot once they stand apart.
      const xs = data.samples.map((_, i) => xOfTime(timeOfSample(trace, data.first + i)));
      ctx.lineWidth = 1;
      ctx.beginPath();
      // On pixel centres, so a level stays on its row instead of blurring over two.
      data.samples.forEach((code, i) => { const y = Math.floor(yOfCode(trace, code)) + 0.5; if (i) ctx.lineTo(xs[i], y); else ctx.moveTo(xs[i], y); });
      ctx.stroke();
      const apart = xs.length > 1 ? xs[1] - xs[0] : Infinity;
      if (apart >= 5) {
        const d = Math.max(2, Math.round(2 * plotRect().dpr));
        data.samples.forEach((code, i) => { ctx.fillRect(Math.round(xs[i]) - d, Math.round(yOfCode(trace, code)) - d, 2 * d + 1, 2 * d + 1); });
      }
      return;
    }
    // One column per pixel: a bar from the largest to the smallest code of its
    // samples, reaching to the bar before it when the two do not touch, so the
    // trace stays joined where a step falls on a column boundary.
    const x0 = xOfTime(timeOfSample(trace, data.first));
    const x1 = xOfTime(timeOfSample(trace, data.first + data.count));
    const step = (x1 - x0) / data.width;
    let prevTop = null, prevBottom = null;
    for (let c = 0; c < data.width; ++c) {
      const top = Math.floor(yOfCode(trace, data.max[c])), bottom = Math.floor(yOfCode(trace, data.min[c]));
      const from = prevBottom !== null && prevBottom < top ? prevBottom + 1 : top;
      const to = prevTop !== null && prevTop > bottom ? prevTop - 1 : bottom;
      // From this column's left pixel to the next one's, so no pixel column is left unpainted.
      const left = Math.floor(x0 + c * step), right = Math.floor(x0 + (c + 1) * step);
      ctx.fillRect(left, from, Math.max(1, right - left), to - from + 1);
      prevTop = top; prevBottom = bottom;
    }
  }

  function drawCursors(r) {
    ctx.lineWidth = 1;
    ctx.setLineDash([4 * r.dpr, 3 * r.dpr]);
    if (state.timeCursors) {
      ctx.strokeStyle = "#e5e7eb";
      for (const t of state.timeCursors) {
        const x = Math.floor(xOfTime(t)) + 0.5;
        ctx.beginPath(); ctx.moveTo(x, r.top); ctx.lineTo(x, r.top + r.height); ctx.stroke();
      }
    }
    const trace = activeTrace();
    if (state.levelCursors && trace) {
      ctx.strokeStyle = trace.colour;
      for (const v of state.levelCursors) {
        const y = Math.floor(yOfCode(trace, codeOfValue(trace, v))) + 0.5;
        ctx.beginPath(); ctx.moveTo(r.left, y); ctx.lineTo(r.left + r.width, y); ctx.stroke();
      }
    }
    ctx.setLineDash([]);
  }

  function row(label, id, value, text) {
    return `<tr><td>${label}</td><td id="${id}" data-value="${value}">${text}</td></tr>`;
  }
  // The resolution a time readout needs: a tenth of the finest sample step
  // shown, so cursors one sample apart always read apart.
  function timeResolution() {
    let step = Infinity;
    for (const t of visibleTraces()) if (t.meta.xInc > 0 && Number.isFinite(t.meta.xInc)) step = Math.min(step, t.meta.xInc);
    const span = state.view.t1 - state.view.t0;
    return Math.min(Number.isFinite(step) ? step / 10 : span / 1e4, span / 1e4);
  }
  // The value of a channel at time t, from what is drawn: the sample itself
  // at sample zoom, else the extent of the column that holds t.
  function valueAt(trace, t) {
    const r = state.results.find((x) => x.trace === trace && x.data);
    const u = unitOf(trace.meta.yUnit);
    if (!r) return "–";
    const d = r.data, i = Math.round((t - trace.meta.xOr) / trace.meta.xInc);
    if (d.samples) {
      if (i < d.first || i >= d.first + d.samples.length) return "–";
      return eng(valueOfCode(trace, d.samples[i - d.first]), u, 5);
    }
    const c = Math.floor((i - d.first) * d.width / d.count);
    if (!(c >= 0 && c < d.width)) return "–";
    const lo = valueOfCode(trace, d.min[c]), hi = valueOfCode(trace, d.max[c]);
    return lo === hi ? eng(lo, u, 5) : `${eng(Math.min(lo, hi), u, 4)} … ${eng(Math.max(lo, hi), u, 4)}`;
  }
  function readout() {
    const el = document.getElementById("readout");
    let html = "";
    if (state.timeCursors) {
      const [a, b] = state.timeCursors, dt = b - a, res = timeResolution();
      html += row("t1", "t1", a, timeText(a, res)) + row("t2", "t2", b, timeText(b, res)) +
              row("Δt", "dt", dt, timeText(dt, res)) + row("1/Δt", "inv-dt", 1 / dt, eng(1 / dt, "Hz", 6));
      visibleTraces().forEach((trace, k) => {
        html += `<tr class="at-cursor"><td style="color:${trace.colour}">${escapeHtml(trace.meta.name)}</td>` +
                `<td id="value-${k}">${escapeHtml(valueAt(trace, a))} | ${escapeHtml(valueAt(trace, b))}</td></tr>`;
      });
    }
    const trace = activeTrace();
    if (state.levelCursors && trace) {
      const [a, b] = state.levelCursors, u = unitOf(trace.meta.yUnit);
      html += row("V1", "v1", a, eng(a, u, 6)) + row("V2", "v2", b, eng(b, u, 6)) + row("ΔV", "dv", b - a, eng(b - a, u, 6)) +
              `<tr><td></td><td>levels of ${escapeHtml(trace.label)}</td></tr>`;
    }
    el.innerHTML = html || "<tr><td>none shown (T, L)</td></tr>";
  }

  // ---- measurements ------------------------------------------------------------
  // The window a trace is measured over: what the view shows of it, or,
  // gated, the samples between the time cursors.
  function measuredWindow(trace, shown) {
    if (!(state.gate && state.timeCursors)) return { first: shown.first, count: shown.count };
    return cursorWindow(trace);
  }
  // The samples of a trace between the time cursors; null when there is none.
  function cursorWindow(trace) {
    const m = trace.meta, [a, b] = [...state.timeCursors].sort((x, y) => x - y);
    const first = Math.max(0, Math.ceil((a - m.xOr) / m.xInc - 1e-9));
    const last = Math.min(m.samples - 1, Math.floor((b - m.xOr) / m.xInc + 1e-9));
    return last >= first ? { first, count: last - first + 1 } : null;
  }
  let measureTimer = null, measureGeneration = 0;
  function measure() {
    const el = document.getElementById("measurements");
    if (embedded) { showEmbeddedMeasurements(el); return; }
    if (!state.measurements) { el.textContent = "Not available in this build."; return; }
    clearTimeout(measureTimer);
    // The numbers shown are of the previous view until the new ones arrive.
    el.classList.add("updating");
    el.setAttribute("aria-busy", "true");
    measureTimer = setTimeout(async () => {
      const generation = ++measureGeneration;
      const parts = [];
      for (const { trace, data, window } of state.results) {
        if (!data || !trace.visible) continue;
        if (generation !== measureGeneration) return;  // the view moved on: a newer round is under way
        const w = measuredWindow(trace, window);
        if (!w) { parts.push(`<p>${escapeHtml(trace.label)}: no sample between the cursors</p>`); continue; }
        try {
          const m = await getJson("/api/measure", { file: trace.file, channel: trace.index, first: w.first, count: w.count, view: viewId });
          parts.push(measurementTable(trace, m));
        } catch (e) {
          if (generation !== measureGeneration) return;  // superseded by the newer round
          parts.push(`<p>${escapeHtml(trace.label)}: ${escapeHtml(e.message)}</p>`);
        }
      }
      if (generation !== measureGeneration) return;
      el.innerHTML = parts.join("");
      el.classList.remove("updating");
      el.removeAttribute("aria-busy");
    }, 150);
  }
  // The self-contained page carries the measurements of each whole channel.
  function showEmbeddedMeasurements(el) {
    const parts = ["<p class=\"note\">Of each whole record, as written: they do not follow the view.</p>"];
    for (const trace of visibleTraces()) if (trace.meta.measurements) parts.push(measurementTable(trace, trace.meta.measurements));
    el.innerHTML = parts.length > 1 ? parts.join("") : "No measurements in this page.";
  }

  // The symbol of a quantity's unit rule for a channel.
  function unitFor(rule, trace) {
    const u = unitOf(trace.meta.yUnit);
    return { channel: u, seconds: "s", hertz: "Hz", percent: "%", channelPerSecond: u ? u + "/s" : "/s", count: "", degrees: "°" }[rule] ?? "";
  }
  // A measured number in words: an engineering prefix with its unit, or the reason it is absent.
  function quantityText(v, unit, digits = 5) {
    if (typeof v === "string") {
      const n = numberOf(v);
      return Number.isNaN(n) && v !== "NaN" ? v : eng(n, unit, digits);
    }
    if (unit === "%" || unit === "°") return `${Number(v.toPrecision(digits))} ${unit}`;
    return unit === "" ? String(v) : eng(v, unit, digits);
  }
  function measurementTable(trace, m) {
    if (m.status) return `<h3 style="color:${trace.colour}">${escapeHtml(trace.label)}</h3><p>${escapeHtml(m.status)}</p>`;
    const fields = state.measurementFields.length ? state.measurementFields
      : Object.keys(m).filter((k) => k !== "first" && k !== "count").map((k) => ({ key: k, label: k, unit: "count", kind: "value" }));
    const res = trace.meta.xInc > 0 && Number.isFinite(trace.meta.xInc) ? trace.meta.xInc : 0;
    let html = `<h3 style="color:${trace.colour}">${escapeHtml(trace.label)}</h3>` +
      `<p class="window">samples ${m.first} to ${m.first + m.count - 1}: ${escapeHtml(timeText(timeOfSample(trace, m.first), res))} ` +
      `to ${escapeHtml(timeText(timeOfSample(trace, m.first + m.count - 1), res))}</p><table class="values">`;
    const stats = [];
    for (const f of fields) {
      if (!(f.key in m)) continue;
      const v = m[f.key], unit = unitFor(f.unit, trace);
      if (v && typeof v === "object") { stats.push([f, v, unit]); continue; }
      html += `<tr data-key="${escapeHtml(f.key)}" data-value="${escapeHtml(String(v))}"><td>${escapeHtml(f.label)}</td>` +
              `<td>${escapeHtml(quantityText(v, unit))}</td></tr>`;
    }
    html += "</table>";
    if (stats.length) {
      html += `<table class="stats"><tr><th></th><th>mean</th><th>min</th><th>max</th><th>σ</th><th>n</th></tr>`;
      for (const [f, v, unit] of stats) {
        // One prefix and one number of decimals a row, so its columns align; the unit stands with the label.
        const keys = ["mean", "min", "max", "stddev"], nums = keys.map((k) => numberOf(v[k]));
        const big = Math.max(...nums.slice(0, 3).filter(Number.isFinite).map(Math.abs), 0);
        const e = big > 0 && unit !== "%" && unit !== "°" ? prefixExponent(big) : 0;
        const decimals = big > 0 ? Math.max(0, Math.min(12, 3 - Math.floor(Math.log10(big / Math.pow(10, e))))) : 3;
        const cell = (x) => (Number.isFinite(x) ? (x / Math.pow(10, e)).toFixed(decimals) : String(x));
        const label = unit ? `${f.label}, ${PREFIXES[e]}${unit}` : f.label;
        html += `<tr data-key="${escapeHtml(f.key)}" data-value="${escapeHtml(JSON.stringify(v))}"><td>${escapeHtml(label)}</td>` +
                nums.map((x) => `<td>${escapeHtml(cell(x))}</td>`).join("") + `<td>${v.count}</td></tr>`;
      }
      html += "</table>";
    }
    return html;
  }
  function escapeHtml(s) { return String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`); }

  // ---- protocol annotations ------------------------------------------------------
  // One row a stack's decoder and class, each annotation a box over its
  // samples with its text where it fits; the server sends those of the
  // window in view, a self-contained page finds them in what it carries.
  let annotationGeneration = 0;
  // The traces of the channels a row's stack decodes, in the order drawn.
  function rowTraces(row) { return state.traces.filter((t) => t.file === row.file && row.channels.includes(t.index)); }
  // The trace a row belongs under: the last shown of its channels; null when none is shown.
  function rowAnchor(row) { return rowTraces(row).filter((t) => t.visible).pop() || null; }
  function rowName(row) {
    const f = state.files[row.file];
    return `${row.decoder} ${row.class} of ${f.name}: ${rowTraces(row).map((t) => t.meta.name).join(", ")}`;
  }
  // The annotations of a row the page carries that overlap samples
  // [first, first + count), answered as the server answers.
  function carriedAnswer(row, first, count) {
    const list = row.annotations, end = first + count, from = Math.max(0, first - row.longest);
    let lo = 0, hi = list.length;
    while (lo < hi) { const mid = (lo + hi) >> 1; if (list[mid][0] < from) lo = mid + 1; else hi = mid; }
    const shown = [];
    let found = 0;
    for (let k = lo; k < list.length && list[k][0] < end; ++k) {
      if (Math.max(list[k][1], list[k][0] + 1) <= first) continue;
      if (++found <= ANNOTATIONS_PER_ANSWER) shown.push(list[k]);
    }
    return found > ANNOTATIONS_PER_ANSWER ? { first, count, tooMany: found } : { first, count, annotations: shown };
  }
  function fetchAnnotations() {
    const rows = state.annotationRows;
    if (!rows.length) return Promise.resolve();
    const gen = ++annotationGeneration;
    return Promise.all(rows.map(async (row, index) => {
      const anchor = rowAnchor(row), shown = state.results.find((r) => r.trace === anchor && r.data);
      if (!shown) return null;
      const { first, count } = shown.window;
      if (embedded) return carriedAnswer(row, first, count);
      try { return await getJson("/api/annotations", { row: index, first, count }); }
      catch (e) { return { error: e.message }; }
    })).then((answers) => {
      if (gen !== annotationGeneration) return;
      answers.forEach((a, i) => { rows[i].answer = a; });
      paint();
    });
  }
  // The rows in their bands, on the plot's canvas (clipped to the plot), their names in the margin.
  function drawRows(r) {
    const rows = state.annotationRows, l = layout(), dpr = r.dpr;
    ctx.font = `${10 * dpr}px system-ui, sans-serif`; ctx.textBaseline = "middle";
    rows.forEach((row, i) => {
      const band = l.rows[i], h = band.height - 3 * dpr, top = band.top + dpr, mid = top + h / 2, trace = rowAnchor(row);
      ctx.fillStyle = ROW_BACKGROUND; ctx.fillRect(r.left, band.top, r.width, band.height);
      // The row's name in the margin, cut to fit it.
      ctx.save(); ctx.beginPath(); ctx.rect(0, band.top, r.left - 3 * dpr, band.height); ctx.clip();
      ctx.fillStyle = trace ? trace.colour : AXIS; ctx.textAlign = "left";
      ctx.fillText(`${row.decoder} ${row.class}`, 2 * dpr, mid); ctx.restore();
      const a = row.answer;
      if (!a || !trace) return;
      ctx.save(); ctx.beginPath(); ctx.rect(r.left, band.top, r.width, band.height); ctx.clip();
      ctx.textAlign = "center";
      if (a.error || a.tooMany) {
        ctx.fillStyle = "rgba(138,152,168,0.15)"; ctx.fillRect(r.left, top, r.width, h);
        ctx.fillStyle = AXIS;
        ctx.fillText(a.error ? a.error : `${a.tooMany} annotations in view: zoom in to read them`, r.left + r.width / 2, mid);
      } else {
        for (const [start, end, text] of a.annotations) {
          const x0 = xOfTime(timeOfSample(trace, start)), x1 = Math.max(xOfTime(timeOfSample(trace, end)), x0 + dpr);
          ctx.fillStyle = trace.colour + "33"; ctx.fillRect(x0, top, x1 - x0, h);
          ctx.strokeStyle = trace.colour; ctx.lineWidth = dpr; ctx.strokeRect(x0 + 0.5, top + 0.5, x1 - x0 - 1, h - 1);
          const left = Math.max(x0, r.left), right = Math.min(x1, r.left + r.width);
          if (ctx.measureText(text).width + 4 * dpr <= right - left) { ctx.fillStyle = state.textColour; ctx.fillText(text, (left + right) / 2, mid); }
        }
      }
      // Past the annotations a self-contained page carries, the row is hatched and says so.
      if (row.carriedTo !== undefined) {
        const x = Math.max(r.left, xOfTime(timeOfSample(trace, row.carriedTo)));
        if (x < r.left + r.width) {
          ctx.fillStyle = NOT_CARRIED; ctx.fillRect(x, top, r.left + r.width - x, h);
          const note = "not carried in this page";
          if (ctx.measureText(note).width + 8 * dpr <= r.left + r.width - x) { ctx.fillStyle = AXIS; ctx.fillText(note, (x + r.left + r.width) / 2, mid); }
        }
      }
      ctx.restore();
    });
  }
  // The row, and the annotation of it, under a canvas point; null outside the rows.
  function rowAt(x, y) {
    const l = layout(), r = plotRect();
    if (x < 0 || x > r.left + r.width) return null;
    const i = l.rows.findIndex((b) => b && y >= b.top && y < b.top + b.height);
    if (i < 0) return null;
    const row = state.annotationRows[i], trace = rowAnchor(row), a = row.answer;
    const hit = x >= r.left && trace && a && a.annotations ? a.annotations.find(([start, end]) => {
      const x0 = xOfTime(timeOfSample(trace, start)), x1 = Math.max(xOfTime(timeOfSample(trace, end)), x0 + r.dpr);
      return x >= x0 && x <= x1;
    }) : null;
    return { index: i, row, annotation: hit || null };
  }
  // What the pointer is over, in words: an annotation with its row, or a row.
  function hoverText(x, y) {
    const at = rowAt(x, y);
    if (!at) return "";
    if (!at.annotation) return rowName(at.row);
    const [start, end, text] = at.annotation, trace = rowAnchor(at.row), res = trace.meta.xInc;
    return `${text}\n${rowName(at.row)}\n${timeText(timeOfSample(trace, start), res)} to ${timeText(timeOfSample(trace, end), res)}`;
  }

  // ---- the spectrum --------------------------------------------------------------
  // Of one channel, over what the view shows of it or, with both time
  // cursors placed, the samples between them; asked again as the view moves,
  // a newer request replacing an older one on the server.
  let spectrumTimer = null, spectrumGeneration = 0;
  // From the moment the view moves: what the pane shows is of the old view
  // until the new one's spectrum arrives (after the view's columns).
  function markSpectrumUpdating() {
    if (embedded || !state.spectrum.available) return;
    const el = document.getElementById("spectrum");
    el.classList.add("updating");
    el.setAttribute("aria-busy", "true");
  }
  function spectrum() {
    const el = document.getElementById("spectrum"), sp = state.spectrum;
    if (embedded) { showEmbeddedSpectrum(el); return; }
    if (!sp.available) { el.textContent = "Not available in this build."; sp.shown = null; drawSpectrum(); return; }
    clearTimeout(spectrumTimer);
    markSpectrumUpdating();
    spectrumTimer = setTimeout(async () => {
      const generation = ++spectrumGeneration;
      const shown = state.results.find((r) => r.trace.key === sp.key && r.data && r.trace.visible);
      let html, result = null;
      const w = shown && (state.timeCursors ? cursorWindow(shown.trace) : shown.window);
      if (!shown) html = "<p>The channel is not shown.</p>";
      else if (!w) html = "<p>No sample between the cursors.</p>";
      else {
        try {
          const s = await getJson("/api/spectrum", { file: shown.trace.file, channel: shown.trace.index, first: w.first, count: w.count,
                                                    view: viewId, window: sp.window, scaling: sp.scaling });
          result = { trace: shown.trace, s };
          html = spectrumText(shown.trace, s, state.timeCursors ? "between the time cursors" : "the view");
        } catch (e) {
          html = `<p>${escapeHtml(e.message)}</p>`;
        }
      }
      if (generation !== spectrumGeneration) return;  // the view moved on
      sp.shown = result;
      el.innerHTML = html;
      el.classList.remove("updating");
      el.removeAttribute("aria-busy");
      drawSpectrum();
    }, 150);
  }
  // The self-contained page carries each whole channel's spectrum.
  function showEmbeddedSpectrum(el) {
    const trace = state.traces.find((t) => t.key === state.spectrum.key);
    const s = trace && trace.meta.spectrum;
    state.spectrum.shown = s ? { trace, s } : null;
    el.innerHTML = s ? spectrumText(trace, s, "the whole record, as written: it does not follow the view")
                     : "No spectrum of this channel in this page.";
    drawSpectrum();
  }
  function decibelText(v, unit = "dB") {
    const x = numberOf(v);
    return Number.isFinite(x) ? `${x.toFixed(2)} ${unit}` : `${String(x)} ${unit}`;
  }
  function figureOf(v) { return v && "value" in v ? v.value : null; }
  function spectrumText(trace, s, over) {
    if (s.status) return `<p>${escapeHtml(trace.label)}: ${escapeHtml(s.status)}</p>`;
    const res = trace.meta.xInc > 0 && Number.isFinite(trace.meta.xInc) ? trace.meta.xInc : 0;
    let html = `<p class="window">${escapeHtml(trace.label)}, ${escapeHtml(over)}: samples ${s.first} to ${s.first + s.count - 1} ` +
      `(${escapeHtml(timeText(timeOfSample(trace, s.first), res))} to ${escapeHtml(timeText(timeOfSample(trace, s.first + s.count - 1), res))}); ` +
      `${s.segments} segment${s.segments === 1 ? "" : "s"} of ${s.segment}, ${escapeHtml(s.window)}, bins of ${escapeHtml(eng(numberOf(s.binWidth), "Hz"))}</p>`;
    html += `<table class="peaks"><tr><td>peak</td><td>frequency</td><td>level</td></tr>`;
    s.peaks.forEach((p, i) => {
      html += `<tr data-peak="${i}" data-frequency="${escapeHtml(String(p.frequency))}"><td>${i + 1}</td>` +
              `<td>${escapeHtml(eng(numberOf(p.frequency), "Hz", 6))}</td>` +
              `<td>${escapeHtml(decibelText(10 * Math.log10(numberOf(p.level)), "dB " + s.binUnit))}</td></tr>`;
    });
    html += "</table>";
    const f = s.sine;
    if (f.absent) return html + `<p class="note">No sine's figures: ${escapeHtml(f.absent)}.</p>`;
    const rows = [["frequency", "fundamental", (v) => eng(numberOf(v), "Hz", 6)],
                  ["thd", `THD (${f.harmonics} harmonics)`, (v) => decibelText(v)], ["snr", "SNR", (v) => decibelText(v)],
                  ["sinad", "SINAD", (v) => decibelText(v)], ["sfdr", "SFDR", (v) => decibelText(v)],
                  ["enob", "ENOB", (v) => decibelText(v, "bits")]];
    html += `<table class="figures">`;
    for (const [key, label, text] of rows) {
      const v = figureOf(f[key]);
      html += `<tr data-key="${key}" data-value="${escapeHtml(String(v ?? f[key].absent))}"><td>${escapeHtml(label)}</td>` +
              `<td>${escapeHtml(v === null ? "absent: " + f[key].absent : text(v))}</td></tr>`;
    }
    return html + "</table>";
  }
  // The bins in dB over frequency, linear or logarithmic, the peaks marked.
  function drawSpectrum() {
    const c = document.getElementById("spectrum-plot"), g = c.getContext("2d");
    const dpr = window.devicePixelRatio || 1, b = c.getBoundingClientRect();
    c.width = Math.max(100, Math.round(b.width * dpr)); c.height = Math.max(80, Math.round(b.height * dpr));
    g.fillStyle = BACKGROUND; g.fillRect(0, 0, c.width, c.height);
    const shown = state.spectrum.shown;
    if (!shown || shown.s.status) return;
    const s = shown.s, width = numberOf(s.binWidth), log = state.spectrum.log;
    const db = s.bins.map((v) => 10 * Math.log10(numberOf(v)));
    const finite = db.filter(Number.isFinite);
    if (!finite.length || !(width > 0)) return;
    const top = Math.ceil(Math.max(...finite) / 10) * 10;
    const bottom = Math.max(Math.floor(Math.min(...finite) / 10) * 10, top - 160);
    const left = 48 * dpr, right = c.width - 4 * dpr, upper = 4 * dpr, lower = c.height - 16 * dpr;
    const fLow = log ? width : 0, fHigh = (db.length - 1) * width;
    const xOf = (f) => left + (log ? Math.log(f / fLow) / Math.log(fHigh / fLow) : (f - fLow) / (fHigh - fLow)) * (right - left);
    const yOf = (d) => upper + (top - Math.max(bottom, Math.min(top, d))) / (top - bottom) * (lower - upper);
    g.font = `${10 * dpr}px system-ui, sans-serif`; g.fillStyle = AXIS; g.textBaseline = "middle"; g.textAlign = "right";
    for (let d = top; d >= bottom; d -= Math.max(10, Math.ceil((top - bottom) / 4 / 10) * 10)) {
      g.fillStyle = GRID; g.fillRect(left, Math.round(yOf(d)), right - left, 1);
      g.fillStyle = AXIS; g.fillText(`${d} dB`, left - 2 * dpr, yOf(d));
    }
    g.textAlign = "center"; g.textBaseline = "top";
    const marks = log ? [] : ticks(fLow, fHigh, 3);
    if (log) for (let f = Math.pow(10, Math.ceil(Math.log10(fLow))); f <= fHigh; f *= 10) marks.push(f);
    for (const f of marks) {
      g.fillStyle = GRID; g.fillRect(Math.round(xOf(f)), upper, 1, lower - upper);
      g.fillStyle = AXIS; g.fillText(eng(f, "Hz", 3), Math.min(right - 14 * dpr, Math.max(left + 14 * dpr, xOf(f))), lower + 2 * dpr);
    }
    g.strokeStyle = shown.trace.colour; g.lineWidth = dpr; g.beginPath();
    let started = false;
    for (let k = log ? 1 : 0; k < db.length; ++k) {
      const x = xOf(k * width), y = yOf(Number.isFinite(db[k]) ? db[k] : bottom);
      if (started) g.lineTo(x, y); else { g.moveTo(x, y); started = true; }
    }
    g.stroke();
    g.fillStyle = TRIGGER;
    for (const p of s.peaks) {
      const f = numberOf(p.frequency), x = xOf(f), y = yOf(10 * Math.log10(numberOf(p.level)));
      if (!(f >= fLow) || !Number.isFinite(x)) continue;
      g.beginPath(); g.moveTo(x, y - 2 * dpr); g.lineTo(x - 3 * dpr, y - 7 * dpr); g.lineTo(x + 3 * dpr, y - 7 * dpr); g.fill();
    }
  }
  function setSpectrumLog(on) { state.spectrum.log = on; document.getElementById("spectrum-log").checked = on; saveHash(); drawSpectrum(); }

  // ---- cursors -------------------------------------------------------------
  function snapTime(t) {
    const trace = activeTrace();
    if (!state.snap || !trace) return t;
    const i = Math.min(trace.meta.samples - 1, Math.max(0, Math.round((t - trace.meta.xOr) / trace.meta.xInc)));
    return timeOfSample(trace, i);
  }
  function snapValue(v) {
    const trace = activeTrace();
    if (!state.snap || !trace) return v;
    return valueOfCode(trace, Math.min(255, Math.max(0, Math.round(codeOfValue(trace, v)))));
  }
  function toggleTimeCursors(on) {
    const s = state.view.t1 - state.view.t0;
    state.timeCursors = on ? [snapTime(state.view.t0 + s / 3), snapTime(state.view.t0 + 2 * s / 3)] : null;
    document.getElementById("time-cursors").checked = on;
    saveHash(); paint();
    if (state.gate) measure();
    spectrum();
  }
  function toggleLevelCursors(on) {
    const trace = activeTrace();
    state.levelCursors = on && trace ? [snapValue(valueOfCode(trace, 64)), snapValue(valueOfCode(trace, 192))] : null;
    document.getElementById("level-cursors").checked = !!state.levelCursors;
    saveHash(); paint();
  }
  // The cursor within reach of a canvas point, if any.
  function cursorAt(x, y) {
    const reach = 6 * plotRect().dpr, trace = activeTrace();
    if (state.timeCursors)
      for (let i = 0; i < 2; ++i) if (Math.abs(xOfTime(state.timeCursors[i]) - x) <= reach) return { kind: "time", i };
    if (state.levelCursors && trace)
      for (let i = 0; i < 2; ++i)
        if (Math.abs(yOfCode(trace, codeOfValue(trace, state.levelCursors[i])) - y) <= reach) return { kind: "level", i };
    return null;
  }

  // ---- input -----------------------------------------------------------------
  function canvasPoint(e) {
    const b = canvas.getBoundingClientRect(), dpr = window.devicePixelRatio || 1;
    return { x: (e.clientX - b.left) * dpr, y: (e.clientY - b.top) * dpr };
  }
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    const p = canvasPoint(e);
    zoomAround(timeOfX(p.x), Math.exp(Math.max(-5, Math.min(5, e.deltaY * 0.002))));
  }, { passive: false });
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 && e.button !== 2) return;
    canvas.focus();
    canvas.setPointerCapture(e.pointerId);
    const p = canvasPoint(e), cursor = cursorAt(p.x, p.y);
    if (cursor) state.drag = { kind: "cursor", cursor };
    else if (e.shiftKey || e.button === 2) { state.drag = { kind: "box" }; state.box = { x0: p.x, x1: p.x }; }
    else state.drag = { kind: "pan", x: p.x, view: { ...state.view } };
  });
  canvas.addEventListener("pointermove", (e) => {
    const d = state.drag, p = canvasPoint(e);
    if (!d) {
      canvas.style.cursor = cursorAt(p.x, p.y) ? "grab" : "crosshair";
      const text = hoverText(p.x, p.y);
      if (canvas.title !== text) canvas.title = text;
      return;
    }
    if (d.kind === "pan") {
      const r = plotRect(), shift = (d.x - p.x) / r.width * (d.view.t1 - d.view.t0);
      setView(d.view.t0 + shift, d.view.t1 + shift);
    } else if (d.kind === "box") {
      state.box.x1 = p.x; paint();
    } else if (d.cursor.kind === "time") {
      state.timeCursors[d.cursor.i] = snapTime(timeOfX(p.x)); paint();
    } else {
      const trace = activeTrace();
      state.levelCursors[d.cursor.i] = snapValue(valueOfCode(trace, codeOfY(trace, p.y))); paint();
    }
  });
  function endDrag() {
    const d = state.drag;
    state.drag = null;
    if (d && d.kind === "box") {
      const box = state.box; state.box = null;
      if (Math.abs(box.x1 - box.x0) >= 3) setView(timeOfX(Math.min(box.x0, box.x1)), timeOfX(Math.max(box.x0, box.x1)));
      else paint();
    } else if (d && d.kind === "cursor") {
      saveHash();
      if (d.cursor.kind === "time") { if (state.gate) measure(); spectrum(); }
    }
  }
  canvas.addEventListener("pointerup", endDrag);
  canvas.addEventListener("pointercancel", endDrag);
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());
  window.addEventListener("keydown", (e) => {
    // A checkbox keeps the focus once clicked; only fields that take text keep their keys.
    const typing = e.target instanceof HTMLInputElement && e.target.type !== "checkbox";
    if (typing || e.target instanceof HTMLTextAreaElement || e.ctrlKey || e.metaKey || e.altKey) return;
    const span = state.view.t1 - state.view.t0;
    const centre = (state.view.t0 + state.view.t1) / 2;
    const keys = {
      ArrowLeft: () => pan(-0.1), ArrowRight: () => pan(0.1),
      "+": () => zoomAround(centre, 0.5), "=": () => zoomAround(centre, 0.5), "-": () => zoomAround(centre, 2),
      Home: () => setView(state.whole.t0, state.whole.t1), "0": () => setView(state.whole.t0, state.whole.t1),
      End: () => setView(state.whole.t1 - span, state.whole.t1),
      PageUp: () => pan(-1), PageDown: () => pan(1),
      t: () => toggleTimeCursors(!state.timeCursors), l: () => toggleLevelCursors(!state.levelCursors),
      s: () => setStacked(!state.stacked), n: () => setSnap(!state.snap), g: () => setGate(!state.gate),
      f: () => setSpectrumLog(!state.spectrum.log),
      Escape: () => { state.drag = null; state.box = null; paint(); },
    };
    if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
  });
  function setStacked(on) { state.stacked = on; document.getElementById("stacked").checked = on; saveHash(); paint(); }
  function setSnap(on) { state.snap = on; document.getElementById("snap").checked = on; saveHash(); }
  function setGate(on) { state.gate = on; document.getElementById("gate").checked = on; saveHash(); measure(); }
  document.getElementById("whole").onclick = () => setView(state.whole.t0, state.whole.t1);
  document.getElementById("zoom-in").onclick = () => zoomAround((state.view.t0 + state.view.t1) / 2, 0.5);
  document.getElementById("zoom-out").onclick = () => zoomAround((state.view.t0 + state.view.t1) / 2, 2);
  document.getElementById("stacked").onchange = (e) => setStacked(e.target.checked);
  document.getElementById("snap").onchange = (e) => setSnap(e.target.checked);
  document.getElementById("gate").onchange = (e) => setGate(e.target.checked);
  document.getElementById("time-cursors").onchange = (e) => toggleTimeCursors(e.target.checked);
  document.getElementById("level-cursors").onchange = (e) => toggleLevelCursors(e.target.checked);
  document.getElementById("spectrum-log").onchange = (e) => setSpectrumLog(e.target.checked);
  for (const [id, key] of [["spectrum-channel", "key"], ["spectrum-window", "window"], ["spectrum-scaling", "scaling"]])
    document.getElementById(id).onchange = (e) => { state.spectrum[key] = e.target.value; saveHash(); spectrum(); };

  function resize() {
    const dpr = window.devicePixelRatio || 1, b = canvas.getBoundingClientRect();
    canvas.width = Math.max(200, Math.round(b.width * dpr));
    canvas.height = Math.max(150, Math.round(b.height * dpr));
    refresh();
  }
  window.addEventListener("resize", resize);

  // The server writes NaN and infinities as the strings JSON lacks numbers for.
  function numberOf(v) {
    if (typeof v === "number") return v;
    return v === "Infinity" ? Infinity : v === "-Infinity" ? -Infinity : NaN;
  }
  // Why a channel has no trace or no values at all, in words; null when it has both.
  function undrawnReason(trace) {
    const m = trace.meta;
    if (!(m.samples > 0)) return "it holds no samples";
    if (m.xInc === Infinity) return "its sample rate is 0 (the time between samples is infinite)";
    if (!(m.xInc > 0) || !Number.isFinite(m.xInc)) return `the time between its samples is ${m.xInc} s, not a positive number`;
    if (!Number.isFinite(m.xOr)) return `the time of its first sample is ${m.xOr} s`;
    return null;
  }
  function valuelessReason(trace) {
    const y = trace.meta.yInc;
    return Number.isFinite(y) ? null : `its scale (yInc) is ${y}, so its values are not numbers; the trace shows its codes`;
  }

  // ---- what keeps a trace from being drawn ------------------------------------
  // A file another program holds is tried again shortly; a file that changed
  // since it was opened is never drawn from its old pyramid: the page offers
  // to read it again.
  let retryTimer = null;
  function showNotices() {
    const el = document.getElementById("notices");
    const lines = [], changedFiles = new Set();
    let busy = false;
    for (const t of state.traces) {
      const why = undrawnReason(t) ? `is not drawn: ${undrawnReason(t)}` : valuelessReason(t) ? `has no values: ${valuelessReason(t)}` : null;
      if (why) lines.push(`<p>${escapeHtml(t.label)} ${escapeHtml(why)}.</p>`);
    }
    for (const r of state.results) {
      if (!r.error) continue;
      const name = state.files[r.trace.file].name;
      if (r.changed) changedFiles.add(r.trace.file);
      else if (r.busy) { busy = true; lines.push(`<p>${escapeHtml(name)} is busy: another program holds it. Trying again…</p>`); }
      else lines.push(`<p>${escapeHtml(r.trace.label)} is not drawn: ${escapeHtml(r.error)}</p>`);
    }
    if (state.finestReached) {
      const t = activeTrace(), held = t && t.raw ? ` Raw samples are stored from ${timeText(timeOfSample(t, t.raw.first), t.meta.xInc)} ` +
        `to ${timeText(timeOfSample(t, t.raw.first + t.raw.samples.length - 1), t.meta.xInc)}.` : "";
      lines.push(`<p>The finest level this page stores is reached here: ${t && t.pyramid ? t.pyramid.bucket : "?"} samples an entry.` +
                 `${escapeHtml(held)} wfmtool view serves every sample.</p>`);
    }
    if (state.annotationNotice) lines.push(`<p>${escapeHtml(state.annotationNotice)}</p>`);
    for (const f of changedFiles)
      lines.push(`<p>${escapeHtml(state.files[f].name)} changed since it was opened; what is drawn of it is gone.` +
                 `<button data-rebuild="${f}">Read it again</button></p>`);
    el.innerHTML = lines.join("");
    for (const b of el.querySelectorAll("button[data-rebuild]")) {
      b.onclick = async () => {
        b.disabled = true;
        try { await getJson("/api/rebuild", { file: b.dataset.rebuild }); location.reload(); }
        catch (e) { b.insertAdjacentText("afterend", " " + e.message); }
      };
    }
    clearTimeout(retryTimer);
    if (busy) retryTimer = setTimeout(refresh, 1000);
  }

  // ---- the panels ------------------------------------------------------------
  function buildPanels() {
    const channels = document.getElementById("channels");
    channels.innerHTML = "";
    for (const trace of state.traces) {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox"; box.checked = trace.visible; box.dataset.key = trace.key;
      box.onchange = () => { trace.visible = box.checked; saveHash(); refresh(); };
      const swatch = document.createElement("span");
      swatch.className = "swatch"; swatch.style.background = trace.colour;
      label.append(box, swatch, document.createTextNode(" " + trace.label));
      channels.append(label);
    }
    const sp = state.spectrum, options = (list) => list.map(([v, text]) => `<option value="${escapeHtml(v)}">${escapeHtml(text)}</option>`).join("");
    if (!state.traces.some((t) => t.key === sp.key)) sp.key = state.traces.length ? state.traces[0].key : null;
    const channelSelect = document.getElementById("spectrum-channel");
    channelSelect.innerHTML = options(state.traces.map((t) => [t.key, t.label]));
    channelSelect.value = sp.key || "";
    const windows = embedded ? [] : state.spectrumWindows;
    if (!windows.includes(sp.window)) sp.window = windows[0] || "hann";
    const windowSelect = document.getElementById("spectrum-window");
    windowSelect.innerHTML = options((windows.length ? windows : [sp.window]).map((w) => [w, w]));
    windowSelect.value = sp.window;
    document.getElementById("spectrum-scaling").value = sp.scaling;
    document.getElementById("spectrum-log").checked = sp.log;
    // The page written once holds one spectrum a channel: its settings are fixed.
    windowSelect.disabled = document.getElementById("spectrum-scaling").disabled = !!embedded;
    const meta = document.getElementById("metadata");
    meta.innerHTML = state.files.map((f) => {
      const items = [["file", f.name], ["family", f.family], ["channel bitmap", "0x" + (f.channelBitmap >>> 0).toString(16).padStart(8, "0").toUpperCase()]];
      for (const [k, v] of Object.entries(f.details || {})) items.push([k, typeof v === "object" ? JSON.stringify(v) : v]);
      for (const c of f.channels) {
        items.push([c.name, `${c.samples} samples`], ["  yInc, yOr, yRef", `${c.yInc}, ${c.yOr}, ${c.yRef}`],
                   ["  unit", `${c.yUnit} (${unitOf(c.yUnit) || "no symbol"})`], ["  sample rate", eng(1 / c.xInc, "Sa/s", 6)],
                   ["  xInc, xOr", `${c.xInc} s, ${c.xOr} s`], ["  first, last", `${eng(c.xOr, "s", 6)}, ${eng(c.xOr + (c.samples - 1) * c.xInc, "s", 6)}`]);
        if (c.level) items.push(["  finest level", `${c.level.bucket} samples an entry`]);
      }
      return "<dl>" + items.map(([k, v]) => `<dt>${escapeHtml(k)}</dt><dd>${escapeHtml(v)}</dd>`).join("") + "</dl>";
    }).join("");
  }

  async function watchProgress() {
    const el = document.getElementById("progress");
    for (;;) {
      let done = 0, total = 0, ready = true, errors = [];
      try {
        const status = await getJson("/api/status");
        status.files.forEach((f, fi) => f.channels.forEach((c, ci) => {
          const trace = state.traces.find((t) => t.file === fi && t.index === ci);
          done += c.done; total += trace ? trace.meta.samples : 0;
          ready = ready && (c.ready || !!c.error);
          if (c.error) errors.push(`${trace ? trace.label : ""}: ${c.error}`);
        }));
      } catch (e) { el.textContent = "server: " + e.message; return; }
      el.textContent = ready ? errors.join("; ") : `building the pyramids: ${total ? Math.floor(100 * done / total) : 0} %`;
      if (ready) return;
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  // A self-contained page that could not carry every annotation says up to where it does.
  function carriedNotice() {
    const cut = state.annotationRows.find((row) => row.carriedTo !== undefined);
    if (!cut) return;
    const trace = state.traces.find((t) => t.file === cut.file && cut.channels.includes(t.index));
    const carried = state.annotationRows.reduce((n, row) => n + row.annotations.length, 0);
    const kept = state.annotationRows.reduce((n, row) => n + row.count, 0);
    const at = trace ? timeText(timeOfSample(trace, cut.carriedTo), trace.meta.xInc) : `sample ${cut.carriedTo}`;
    state.annotationNotice = [state.annotationNotice, `This page carries ${carried} of the ${kept} protocol annotations, ` +
      `those that start before ${at}; past it the rows are hatched. A larger --budget carries more, and wfmtool view -P serves them all.`]
      .filter((x) => x).join(" ");
  }

  async function start() {
    const info = embedded || await getJson("/api/files");
    state.files = info.files;
    state.maxWidth = info.maxWidth || 8192;
    state.measurements = !embedded && !!info.measurements;
    state.measurementFields = info.measurementFields || [];
    state.spectrum.available = !embedded && !!info.spectrum;
    state.annotationRows = (info.annotationRows || []).map((row) => ({ ...row, answer: null }));
    state.annotationNotice = info.annotationNotice || "";
    if (info.annotationsPerAnswer) ANNOTATIONS_PER_ANSWER = info.annotationsPerAnswer;
    state.textColour = getComputedStyle(document.documentElement).getPropertyValue("--text").trim() || "#d6dee8";
    state.spectrumWindows = info.spectrumWindows || [];
    if (Array.isArray(info.palette) && info.palette.length) COLOURS = info.palette;
    if (info.prefixes) PREFIXES = info.prefixes;
    let k = 0;
    state.files.forEach((f, fi) => f.channels.forEach((c, ci) => {
      for (const k of ["yInc", "xOr", "xInc"]) c[k] = numberOf(c[k]);
      state.traces.push({ file: fi, index: ci, key: `${fi}.${ci}`, meta: c, visible: true,
                          colour: COLOURS[k++ % COLOURS.length], label: `${f.name}: ${c.name}`,
                          pyramid: c.level ? embeddedPyramid(c.level) : null,
                          raw: c.raw ? { first: c.raw.first, samples: decodeBase64(c.raw.samples) } : null });
    }));
    carriedNotice();
    let t0 = Infinity, t1 = -Infinity;
    for (const t of state.traces) {
      if (undrawnReason(t)) continue;
      t0 = Math.min(t0, t.meta.xOr); t1 = Math.max(t1, timeOfSample(t, t.meta.samples));
    }
    state.whole = Number.isFinite(t0) && t1 > t0 ? { t0, t1 } : { t0: 0, t1: 1 };
    const fromHash = loadHash();
    state.view = fromHash || { ...state.whole };
    ["stacked", "snap", "gate"].forEach((id) => { document.getElementById(id).checked = state[id]; });
    document.getElementById("time-cursors").checked = !!state.timeCursors;
    document.getElementById("level-cursors").checked = !!state.levelCursors;
    buildPanels();
    resize();
    if (!embedded) await watchProgress();
    state.ready = true;
    setView(state.view.t0, state.view.t1);
    await inflight;
  }

  const started = start().catch((e) => { document.getElementById("progress").textContent = "error: " + e.message; });
  // For tests and the console: the state, the geometry and a promise that
  // resolves once the last view change is drawn.
  window.viewer = {
    state, plotRect, layout, xOfTime, timeOfX, yOfCode, setView, hoverText,
    settled: async () => { await started; let seen; do { seen = inflight; await seen; } while (seen !== inflight); return state.paints; },
  };
})();
