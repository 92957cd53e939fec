// SPDX-License-Identifier: GPL-3.0-or-later
// The dive as the console serves it: a welcome with what each field is, the state, the recent
// points and the log, then an update a few times a second. Every time is the run's clock in
// milliseconds since its start; whether a value is stale is the console's own verdict.
'use strict';

(() => {
  const STALE_TEXT = '超过1秒未更新';
  const AFTER_SILENCE = 1;
  const SUSPECT = 2;
  // The console sends at least a message a second: three seconds without one, and it is not heard.
  const QUIET_MS = 3000;
  const RETRY_MS = 2000;

  let table = [];
  let span = 300000;
  let state = null;
  let points = []; // for each field, {at, v, flags} in time order
  let log = [];
  let socket = null;
  let connected = false;
  let lastHeard = 0;
  let drawPending = false;

  const $ = (id) => document.getElementById(id);

  // Numbers as the console writes them, from whole hundredths.
  function plainNumber(v) {
    const m = Math.abs(v);
    const cents = m % 100;
    let fraction = '';
    if (cents) {
      fraction = '.' + Math.floor(cents / 10);
      if (cents % 10) fraction += cents % 10;
    }
    return (v < 0 ? '-' : '') + Math.floor(m / 100) + fraction;
  }
  // Two decimals always, as the dive display writes metres, so that figures keep their width.
  function metres(v) {
    const m = Math.abs(v);
    return (v < 0 ? '-' : '') + Math.floor(m / 100) + '.' + String(m % 100).padStart(2, '0');
  }
  const signedMetres = (v) => (v > 0 ? '+' : '') + metres(v);
  function speedText(s) {
    if (Math.abs(s) < 0.05) return '0.0';
    return (s > 0 ? '下潜 ' : '上浮 ') + Math.abs(s).toFixed(1);
  }
  function durationText(ms) {
    if (ms < 10000) return Math.floor(ms / 1000) + '.' + (Math.floor(ms / 100) % 10) + ' 秒';
    if (ms < 60000) return Math.floor(ms / 1000) + ' 秒';
    return Math.floor(ms / 60000) + ' 分 ' + String(Math.floor(ms / 1000) % 60).padStart(2, '0') + ' 秒';
  }
  // Hours, minutes and seconds, as the dive display writes the dive's time ("0:12:34").
  function clockText(ms) {
    const s = Math.floor(ms / 1000);
    const two = (n) => String(n).padStart(2, '0');
    return Math.floor(s / 3600) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  function heard() {
    return connected && performance.now() - lastHeard < QUIET_MS;
  }

  // The value shown stays the last one taken; a damaged reading that came beside it is said,
  // as the console's field says it, with the value received.
  function show(el, text, stale, field, row) {
    if (el.textContent !== text) el.textContent = text;
    el.classList.toggle('stale', stale);
    const doubt = Boolean(field) && field.suspect !== null && field.suspect !== undefined;
    el.classList.toggle('suspect', doubt);
    const said = [];
    if (stale) said.push(STALE_TEXT);
    if (doubt) said.push('收到可疑读数 ' + plainNumber(field.suspect) + ' ' + row.unit + '，未采用');
    if (said.length) el.title = said.join('；');
    else el.removeAttribute('title');
    if (field) {
      el.dataset.v = field.v === null ? '' : String(field.v);
      el.dataset.at = String(field.at);
      el.dataset.suspect = doubt ? String(field.suspect) : '';
    }
  }

  function buildMotors() {
    const motors = $('motors');
    motors.textContent = '';
    table.forEach((row, i) => {
      if (row.panel !== 'motors') return;
      const tile = document.createElement('div');
      const caption = document.createElement('h2');
      caption.textContent = row.series;
      const value = document.createElement('output');
      value.id = 'field' + i;
      value.setAttribute('aria-label', row.label);
      const age = document.createElement('p');
      age.className = 'age';
      age.id = 'field' + i + 'Age';
      tile.append(caption, value, age);
      motors.append(tile);
    });
    for (const [panel, legend] of [['depth', $('depthLegend')], ['motors', $('motorLegend')]]) {
      legend.textContent = '';
      for (const row of table) {
        if (row.panel !== panel) continue;
        const item = document.createElement('span');
        const swatch = document.createElement('i');
        swatch.style.backgroundColor = row.colour;
        item.append(swatch, row.series);
        legend.append(item);
      }
    }
  }

  function showBanners(live) {
    const replay = $('replayBanner');
    replay.hidden = !(state && state.replay);
    if (state && state.replay) replay.textContent = '回放 ' + state.replayName + (state.replayEnded ? '（已结束）' : '');

    const link = $('linkBanner');
    let text = '';
    let kind = 'warn';
    if (state && state.lineEnded) {
      text = '通信中断，运行已结束';
    } else if (state && state.ticked && state.linkDown && !state.replayEnded) {
      text = '通信中断';
      if (state.lastRecord !== null) text += ' ' + Math.floor((state.t - state.lastRecord) / 1000) + ' 秒';
    } else if (state && state.ended !== null && !state.replayEnded) {
      text = '运行结束：' + state.ended;
      kind = 'ended';
    }
    link.hidden = !text;
    link.textContent = text;
    link.className = 'banner ' + kind;

    const away = $('connectionBanner');
    away.hidden = live;
    if (!live) away.textContent = state ? '与控制台的连接中断，正在重新连接…' : '正在连接控制台…';
  }

  function showFigures(live) {
    const ticked = state && state.ticked;
    const field = (i) => (ticked ? state.fields[i] : { v: null, at: 0, stale: false });
    const age = (f) => (f.v === null ? '' : durationText(state.t - f.at) + '前');
    const depth = field(0);
    const target = field(1);
    show($('depth'), depth.v === null ? '—' : metres(depth.v), depth.stale || !live, depth, table[0]);
    $('depthAge').textContent = age(depth);
    show($('target'), target.v === null ? '—' : metres(target.v), target.stale || !live, target, table[1]);
    $('targetAge').textContent = age(target);
    const both = depth.v !== null && target.v !== null;
    show($('difference'), both ? signedMetres(depth.v - target.v) : '—', depth.stale || target.stale || !live);
    show($('speed'), ticked && state.speed !== null ? speedText(state.speed) : '—', !live);
    show($('sinceRecord'), ticked && state.lastRecord !== null ? durationText(state.t - state.lastRecord) : '—', !live);
    show($('diveTime'), ticked ? clockText(state.t) : '—', !live);
    show($('deepest'), ticked && state.deepest !== null ? metres(state.deepest) : '—', !live);
    table.forEach((row, i) => {
      if (row.panel !== 'motors') return;
      const f = field(i);
      show($('field' + i), f.v === null ? '—' : plainNumber(f.v), f.stale || !live, f, row);
      $('field' + i + 'Age').textContent = age(f);
    });
  }

  function showLog() {
    const list = $('log');
    list.textContent = '';
    for (const [, clock, text] of log.slice(-8)) {
      const item = document.createElement('li');
      const time = document.createElement('time');
      time.textContent = clock;
      item.append(time, text);
      list.append(item);
    }
  }

  // At most six steps of 1, 2 or 5 times a power of ten across the depths shown.
  function niceRange(low, high) {
    // A depth held still gets half a metre either side, never above the surface.
    if (high - low < 0.5) {
      low = low >= 0 ? Math.max(0, low - 0.5) : low - 0.5;
      high += 0.5;
    }
    let step = 1;
    for (let i = 0; Math.ceil(high / step) - Math.floor(low / step) > 6; ++i) step = [2, 5, 10][i % 3] * Math.pow(10, Math.floor(i / 3));
    return { low: Math.floor(low / step) * step, high: Math.ceil(high / step) * step, step };
  }

  function drawPanel(canvas, panel) {
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    if (!state || !state.ticked || !table.length) return;

    const rows = table.map((row, i) => ({ row, i })).filter((r) => r.row.panel === panel);
    const now = state.t;
    const from = now - span;
    // In hundredths: metres or per cent.
    let low = Infinity;
    let high = -Infinity;
    for (const { i } of rows) {
      for (const p of points[i]) {
        if (p.at < from || p.flags & SUSPECT) continue;
        low = Math.min(low, p.v);
        high = Math.max(high, p.v);
      }
      const last = state.fields[i];
      if (last.v !== null) {
        low = Math.min(low, last.v);
        high = Math.max(high, last.v);
      }
    }
    if (panel === 'motors') {
      low = Math.min(low, -10000);
      high = Math.max(high, 10000);
    }
    if (low === Infinity) {
      low = 0;
      high = 100;
    }
    const scale = panel === 'depth' ? niceRange(low / 100, high / 100) : { low: low / 100, high: high / 100, step: 50 };

    const left = 40;
    const right = width - 8;
    const top = 6;
    const bottom = height - 18;
    const x = (at) => left + ((at - from) / span) * (right - left);
    // Depth grows downwards, as the vehicle goes; a motor's adjustment grows upwards.
    const y = panel === 'depth'
      ? (v) => top + ((v / 100 - scale.low) / (scale.high - scale.low)) * (bottom - top)
      : (v) => bottom - ((v / 100 - scale.low) / (scale.high - scale.low)) * (bottom - top);

    g.font = '11px sans-serif';
    g.fillStyle = '#444';
    g.strokeStyle = '#ddd';
    g.lineWidth = 1;
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let v = scale.low; v <= scale.high + 1e-9; v += scale.step) {
      const py = y(v * 100);
      g.beginPath();
      g.moveTo(left, py);
      g.lineTo(right, py);
      g.stroke();
      g.fillText(String(Math.round(v * 100) / 100), left - 4, Math.min(Math.max(py, top + 5), bottom - 5));
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let m = 0; m <= span / 60000; ++m) {
      const px = x(now - m * 60000);
      g.beginPath();
      g.moveTo(px, top);
      g.lineTo(px, bottom);
      g.stroke();
      g.textAlign = px - left < 16 ? 'left' : px > right - 16 ? 'right' : 'center';
      g.fillText(m === 0 ? '现在' : '−' + m + ' 分', px, bottom + 3);
    }

    g.save();
    g.beginPath();
    g.rect(left, top - 2, right - left, bottom - top + 4);
    g.clip();
    for (const { row, i } of rows) {
      g.strokeStyle = row.colour;
      g.lineWidth = 2;
      g.setLineDash(row.dashed ? [6, 4] : []);
      g.beginPath();
      let held = null;
      const marks = [];
      // From the last point before the view, so that the line comes in from its edge.
      const all = points[i];
      let first = 0;
      while (first + 1 < all.length && all[first + 1].at <= from) ++first;
      for (let k = first; k < all.length; ++k) {
        const p = all[k];
        if (p.flags & SUSPECT) {
          marks.push(p);
          continue;
        }
        // Steps as steps: a value holds until the next reading, and a silence breaks the line.
        if (held === null || p.flags & AFTER_SILENCE) g.moveTo(x(p.at), y(p.v));
        else {
          g.lineTo(x(p.at), y(held.v));
          g.lineTo(x(p.at), y(p.v));
        }
        held = p;
      }
      const last = state.fields[i];
      if (held !== null && last.v !== null && last.at > held.at) g.lineTo(x(last.at), y(held.v));
      g.stroke();
      g.setLineDash([]);
      g.lineWidth = 1.5;
      for (const p of marks) {
        const px = x(p.at);
        const py = y(p.v);
        g.beginPath();
        g.moveTo(px - 4, py - 4);
        g.lineTo(px + 4, py + 4);
        g.moveTo(px + 4, py - 4);
        g.lineTo(px - 4, py + 4);
        g.stroke();
      }
    }
    g.restore();
  }

  function draw() {
    drawPending = false;
    const live = heard();
    showBanners(live);
    showFigures(live);
    showLog();
    drawPanel($('depthPlot'), 'depth');
    drawPanel($('motorPlot'), 'motors');
    document.body.dataset.live = live ? 'yes' : 'no';
  }

  function drawSoon() {
    if (drawPending) return;
    drawPending = true;
    // A page in the background is not drawn until it is looked at again.
    if (document.hidden) setTimeout(draw, 0);
    else requestAnimationFrame(draw);
  }

  function take(message) {
    if (message.kind === 'welcome') {
      table = message.table;
      span = message.span;
      points = table.map(() => []);
      log = [];
      buildMotors();
    } else if (message.kind !== 'update' || !table.length) {
      return;
    }
    state = message;
    for (const [f, at, v, flags] of message.points) points[f].push({ at, v, flags });
    log = log.concat(message.log).slice(-20);
    // What has left the view goes, but for the point a line comes in from.
    const edge = state.t - span;
    for (const list of points) {
      let drop = 0;
      while (drop + 1 < list.length && list[drop + 1].at <= edge) ++drop;
      if (drop) list.splice(0, drop);
    }
    drawSoon();
  }

  function connect() {
    const base = location.pathname.replace(/[^/]*$/, '');
    socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + base + 'live');
    // The messages are JSON in UTF-8, sent as bytes.
    socket.binaryType = 'arraybuffer';
    const text = new TextDecoder('utf-8');
    socket.onopen = () => {
      connected = true;
    };
    socket.onmessage = (event) => {
      lastHeard = performance.now();
      try {
        take(JSON.parse(text.decode(event.data)));
      } catch (e) {
        console.error('subconsole: a message the page could not read', e);
      }
    };
    socket.onclose = () => {
      connected = false;
      socket = null;
      drawSoon();
      setTimeout(connect, RETRY_MS);
    };
  }

  setInterval(drawSoon, 500);
  window.addEventListener('resize', drawSoon);
  document.body.dataset.live = 'no';
  connect();
  draw();
})();
