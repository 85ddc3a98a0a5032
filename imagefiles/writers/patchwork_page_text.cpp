// The page's own text around the embedded pictures: its layout, its words and the script that
// renders every view from the tile and the offsets.
namespace vitralis {

// Declared extern so that these namespace-scope constants, which C++ would otherwise give internal
// linkage because they are const, can be named from another translation unit that joins the page's
// text around the embedded pictures.
extern const char* const kPatchworkPageStart;
// The closing text is the script that draws every view on the canvas from the decoded tile and
// offsets. At zoom 1 and above, each screen pixel takes the nearest result pixel. Below zoom 1, it
// takes the mean over the area it covers: at zoom 0.5, a screen pixel inside the picture averages
// 2 × 2 result pixels, their sum over an area of 4.
extern const char* const kPatchworkPageEnd;

// The head, the styles, the toolbar, the canvas and a first script that sets PATCHES, PATCH_HEIGHT
// and CODES. The markers @TITLE@, @PATCHES@, @PATCH_HEIGHT@ and @CODES@ are left in the text to be
// replaced, and @TITLE@ stands both as text and inside an attribute. The Content-Security-Policy
// allows images only from data: URLs and runs only inline styles and scripts, so the page fetches
// nothing from elsewhere. The canvas has tabindex 0 so that pointerdown can give it focus.
const char* const kPatchworkPageStart = R"page(<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>@TITLE@ · vitral de @PATCHES@ × @PATCHES@ parches</title>
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #333; color: #eee; font: 14px sans-serif; }
#barra { position: absolute; left: 0; right: 0; top: 0; height: 32px; box-sizing: border-box; display: flex;
  align-items: center; gap: 6px; padding: 0 8px; background: #222; border-bottom: 1px solid #111;
  white-space: nowrap; overflow: hidden; }
#barra button { font: inherit; min-width: 28px; }
#nombre { font-weight: bold; overflow: hidden; text-overflow: ellipsis; }
#ayuda { color: #aaa; overflow: hidden; text-overflow: ellipsis; }
#lienzo { position: absolute; left: 0; top: 32px; width: 100%; height: calc(100% - 32px); display: block;
  touch-action: none; cursor: grab; outline: none; }
#lienzo.arrastrando { cursor: grabbing; }
#aviso { position: absolute; left: 0; right: 0; top: 40%; text-align: center; }
</style>
</head>
<body>
<div id="barra">
<button id="completa" type="button" title="Ver la imagen completa (tecla 0)">Imagen completa</button>
<button id="real" type="button" title="Tamaño real: un píxel de la imagen por píxel de la pantalla (tecla 1)">1:1</button>
<button id="alejar" type="button" title="Alejar (tecla −)">−</button>
<button id="acercar" type="button" title="Acercar (tecla +)">+</button>
<span id="zoom"></span>
<span id="nombre">@TITLE@</span>
<span id="ayuda">Rueda o pellizco: acercar y alejar · Arrastrar o flechas: mover</span>
</div>
<canvas id="lienzo" tabindex="0" aria-label="Vitral de @TITLE@"></canvas>
<p id="aviso" hidden>Este navegador no puede mostrar el vitral.</p>
<script>
const PATCHES = @PATCHES@, PATCH_HEIGHT = @PATCH_HEIGHT@, CODES = @CODES@;
</script>
)page";

// The offsets image must be 1024 pixels wide and ceil(CODES / 1024) rows tall, with one code per
// pixel in its red byte. Codes are read channel by channel, with the patches row-major; a code of
// 255 takes the next two as a little-endian 16-bit value. Each value v is a zigzag residual added
// to the median prediction: even v gives v / 2 and odd v gives -(v + 1) / 2, so 3 gives -2 and 4
// gives 2. Codes left over, or an image of the wrong size, throw, and the page then shows #aviso
// instead.
const char* const kPatchworkPageEnd = R"page(<script>
"use strict";
(function () {
  // Patch (i, j) is saturate(tile + offset(i, j)); the result is never held, every view is
  // rendered from these. The screen point at the canvas's centre shows the result point
  // (x, y): screen pixel s covers the result from x + (s - width / 2) / zoom to the next.
  const PW = 100, N = PATCHES, PH = PATCH_HEIGHT;
  const RW = N * PW, RH = N * PH;
  const MAX_ZOOM = 64;
  const BACKGROUND = [51, 51, 51];
  const lienzo = document.getElementById("lienzo");
  const zoomText = document.getElementById("zoom");
  const ctx = lienzo.getContext("2d", { alpha: false });
  let tile = null;     // RGBA, PW x PH
  let offsets = null;  // R, G, B per patch, row-major
  let view = null;     // { x, y, zoom }
  let width = 1, height = 1;

  function pixelsOf(img, w, h) {
    if (img.naturalWidth !== w || img.naturalHeight !== h) {
      throw new Error("imagen");
    }
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    g.drawImage(img, 0, 0);
    return g.getImageData(0, 0, w, h).data;
  }

  // The writer's median prediction from the patches to the left, above and above-left.
  function predicted(o, c, i, j) {
    const at = (r, q) => o[(r * N + q) * 3 + c];
    if (i === 0) {
      return j === 0 ? 0 : at(0, j - 1);
    }
    const above = at(i - 1, j);
    if (j === 0) {
      return above;
    }
    const left = at(i, j - 1), corner = at(i - 1, j - 1);
    if (corner >= Math.max(left, above)) {
      return Math.min(left, above);
    }
    if (corner <= Math.min(left, above)) {
      return Math.max(left, above);
    }
    return left + above - corner;
  }

  function decodeOffsets(img) {
    const rows = Math.ceil(CODES / 1024);
    const pixels = pixelsOf(img, 1024, rows);
    const out = new Int16Array(N * N * 3);
    let k = 0;
    const next = () => (k < CODES ? pixels[4 * k++] : NaN);
    for (let c = 0; c < 3; c++) {
      for (let i = 0; i < N; i++) {
        for (let j = 0; j < N; j++) {
          let v = next();
          if (v === 255) {
            v = next();
            v |= next() << 8;
          }
          const r = v & 1 ? -((v + 1) >> 1) : v >> 1;
          out[(i * N + j) * 3 + c] = predicted(out, c, i, j) + r;
        }
      }
    }
    if (k !== CODES) {
      throw new Error("desplazamientos");
    }
    return out;
  }

  // Summed-area tables of saturate(tile + o) for one channel, one per offset met: a
  // rectangle's sum anywhere in a patch, fractions of pixels included, is four lookups.
  const tables = new Map();
  let tableBytes = 0;
  const W1 = PW + 1;
  function table(c, o) {
    const key = c * 512 + o + 255;
    let t = tables.get(key);
    if (t) {
      return t;
    }
    if (tableBytes > 256e6) {
      tables.clear();
      tableBytes = 0;
    }
    t = new Float64Array(W1 * (PH + 1));
    for (let y = 0; y < PH; y++) {
      let row = 0;
      for (let x = 0; x < PW; x++) {
        const v = tile[(y * PW + x) * 4 + c] + o;
        row += v < 0 ? 0 : v > 255 ? 255 : v;
        t[(y + 1) * W1 + x + 1] = t[y * W1 + x + 1] + row;
      }
    }
    tables.set(key, t);
    tableBytes += t.byteLength;
    return t;
  }

  // The integral from the patch's corner to (u, v), exact for pixels that are constant: the
  // bilinear blend of the table's four corners around it.
  function integral(t, iu, fu, iv, fv) {
    const b = iv * W1 + iu;
    const p00 = t[b], p10 = t[b + 1], p01 = t[b + W1], p11 = t[b + W1 + 1];
    return p00 + fu * (p10 - p00) + fv * (p01 - p00 + fu * (p11 - p10 - p01 + p00));
  }

  // Along one axis: for every patch in view, the screen pixels it meets and the stretch of
  // the patch each covers, as whole pixels and fractions; and how much of each screen pixel
  // lies on the result.
  function cuts(extent, centre, size, count, z) {
    const u = (s) => centre + (s - extent / 2) / z;
    const first = Math.max(0, Math.floor(u(0) / size)), last = Math.min(count - 1, Math.floor(u(extent) / size));
    const patches = [];
    for (let p = first; p <= last; p++) {
      const start = p * size;
      const s0 = Math.max(0, Math.floor((start - centre) * z + extent / 2) - 1);
      const s1 = Math.min(extent - 1, Math.ceil((start + size - centre) * z + extent / 2) + 1);
      const list = [];
      for (let s = s0; s <= s1; s++) {
        const a = Math.max(u(s) - start, 0), b = Math.min(u(s + 1) - start, size);
        if (b > a) {
          const ia = Math.min(Math.floor(a), size - 1), ib = Math.min(Math.floor(b), size - 1);
          list.push({ s, ia, fa: a - ia, ib, fb: b - ib });
        }
      }
      patches.push({ p, list });
    }
    const covered = new Float64Array(extent);
    for (let s = 0; s < extent; s++) {
      covered[s] = Math.max(0, Math.min(u(s + 1), count * size) - Math.max(u(s), 0));
    }
    return { patches, covered };
  }

  function renderMeans(data) {
    const z = view.zoom;
    const across = cuts(width, view.x, PW, N, z), down = cuts(height, view.y, PH, N, z);
    const sums = new Float64Array(width * height * 3);
    for (const row of down.patches) {
      for (const column of across.patches) {
        const o = (row.p * N + column.p) * 3;
        for (let c = 0; c < 3; c++) {
          const t = table(c, offsets[o + c]);
          for (const r of row.list) {
            const line = r.s * width;
            for (const q of column.list) {
              const sum = integral(t, q.ib, q.fb, r.ib, r.fb) - integral(t, q.ia, q.fa, r.ib, r.fb) -
                integral(t, q.ib, q.fb, r.ia, r.fa) + integral(t, q.ia, q.fa, r.ia, r.fa);
              sums[(line + q.s) * 3 + c] += sum;
            }
          }
        }
      }
    }
    for (let sy = 0, k = 0, m = 0; sy < height; sy++) {
      for (let sx = 0; sx < width; sx++, k += 4, m += 3) {
        const area = down.covered[sy] * across.covered[sx];
        if (area < 1e-9) {
          data[k] = BACKGROUND[0];
          data[k + 1] = BACKGROUND[1];
          data[k + 2] = BACKGROUND[2];
        } else {
          data[k] = sums[m] / area;
          data[k + 1] = sums[m + 1] / area;
          data[k + 2] = sums[m + 2] / area;
        }
        data[k + 3] = 255;
      }
    }
  }

  // At 1:1 and closer every screen pixel is the one result pixel under its centre; the
  // clamped array saturates the sum as the patchwork does.
  function renderPixels(data) {
    const z = view.zoom;
    const axis = (extent, centre, size, count, step, stride) => {
      const patch = new Int32Array(extent), inTile = new Int32Array(extent);
      for (let s = 0; s < extent; s++) {
        const v = Math.floor(centre + (s + 0.5 - extent / 2) / z);
        if (v < 0 || v >= count * size) {
          patch[s] = -1;
          continue;
        }
        const p = Math.floor(v / size);
        patch[s] = p * step;
        inTile[s] = (v - p * size) * stride;
      }
      return { patch, inTile };
    };
    const across = axis(width, view.x, PW, N, 3, 4), down = axis(height, view.y, PH, N, N * 3, PW * 4);
    for (let sy = 0, k = 0; sy < height; sy++) {
      const rp = down.patch[sy], rt = down.inTile[sy];
      for (let sx = 0; sx < width; sx++, k += 4) {
        const cp = across.patch[sx];
        if (rp < 0 || cp < 0) {
          data[k] = BACKGROUND[0];
          data[k + 1] = BACKGROUND[1];
          data[k + 2] = BACKGROUND[2];
        } else {
          const t = rt + across.inTile[sx], o = rp + cp;
          data[k] = tile[t] + offsets[o];
          data[k + 1] = tile[t + 1] + offsets[o + 1];
          data[k + 2] = tile[t + 2] + offsets[o + 2];
        }
        data[k + 3] = 255;
      }
    }
  }

  // What was last rendered, shown moved and scaled at once while a costly view is worked out.
  const shown = document.createElement("canvas");
  let shownView = null;
  let exactTimer = 0, frame = 0, fragmentTimer = 0;
  let fitted = false;  // the view is the whole picture, and follows the window's size

  function render() {
    const image = ctx.createImageData(width, height);
    if (view.zoom >= 1) {
      renderPixels(image.data);
    } else {
      renderMeans(image.data);
    }
    ctx.putImageData(image, 0, 0);
    shown.width = width;
    shown.height = height;
    shown.getContext("2d").putImageData(image, 0, 0);
    shownView = { ...view };
  }

  function sketch() {
    const s = view.zoom / shownView.zoom;
    ctx.fillStyle = "rgb(" + BACKGROUND.join(",") + ")";
    ctx.fillRect(0, 0, width, height);
    ctx.imageSmoothingEnabled = s < 1;
    ctx.setTransform(s, 0, 0, s, width / 2 + (shownView.x - view.x) * view.zoom - (s * width) / 2,
      height / 2 + (shownView.y - view.y) * view.zoom - (s * height) / 2);
    ctx.drawImage(shown, 0, 0);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
  }

  function showZoom() {
    zoomText.textContent = "Zoom: " + (view.zoom * 100).toLocaleString("es", { maximumFractionDigits: 1 }) + " %";
  }

  function changed() {
    showZoom();
    if (!fragmentTimer) {
      fragmentTimer = setTimeout(() => {
        fragmentTimer = 0;
        writeFragment();
      }, 200);
    }
    if (frame) {
      return;
    }
    frame = requestAnimationFrame(() => {
      frame = 0;
      clearTimeout(exactTimer);
      // Views at 1:1 and closer cost one pass over the screen; zoomed-out ones up to a pass
      // over every patch in view, so they wait until the view rests.
      if (view.zoom >= 1 || !shownView) {
        render();
      } else {
        sketch();
        exactTimer = setTimeout(render, 120);
      }
    });
  }

  function fitZoom() {
    return Math.min(width / RW, height / RH);
  }
  function clampView(v) {
    const zoom = Math.min(MAX_ZOOM, Math.max(Math.min(fitZoom(), 1) / 4, v.zoom));
    return { x: Math.min(RW, Math.max(0, v.x)), y: Math.min(RH, Math.max(0, v.y)), zoom };
  }
  function whole() {
    return clampView({ x: RW / 2, y: RH / 2, zoom: fitZoom() });
  }
  function readFragment() {
    const p = new URLSearchParams(location.hash.slice(1));
    const v = { x: parseFloat(p.get("x")), y: parseFloat(p.get("y")), zoom: parseFloat(p.get("zoom")) };
    if (!Number.isFinite(v.x) || !Number.isFinite(v.y) || !Number.isFinite(v.zoom) || v.zoom <= 0) {
      return null;
    }
    return clampView(v);
  }
  function writeFragment() {
    const text = "#x=" + Math.round(view.x * 100) / 100 + "&y=" + Math.round(view.y * 100) / 100 +
      "&zoom=" + Number(view.zoom.toPrecision(6));
    if (location.hash !== text) {
      history.replaceState(null, "", text);
    }
  }

  function setView(v, fit = false) {
    view = clampView(v);
    fitted = fit;
    changed();
  }
  function zoomAround(px, py, factor) {
    const zoom = clampView({ x: 0, y: 0, zoom: view.zoom * factor }).zoom;
    const ux = view.x + (px - width / 2) / view.zoom, uy = view.y + (py - height / 2) / view.zoom;
    setView({ x: ux - (px - width / 2) / zoom, y: uy - (py - height / 2) / zoom, zoom });
  }
  function zoomStep(steps) {
    // Key and button steps land on powers of two, 1:1 among them.
    const power = Math.round(Math.log2(view.zoom)) + steps;
    zoomAround(width / 2, height / 2, Math.pow(2, power) / view.zoom);
  }
  function pan(dx, dy) {
    setView({ x: view.x - dx / view.zoom, y: view.y - dy / view.zoom, zoom: view.zoom });
  }

  function resize() {
    const ratio = window.devicePixelRatio || 1;
    width = Math.max(1, Math.round(lienzo.clientWidth * ratio));
    height = Math.max(1, Math.round(lienzo.clientHeight * ratio));
    lienzo.width = width;
    lienzo.height = height;
  }
  function pointerAt(e) {
    const box = lienzo.getBoundingClientRect();
    return { x: ((e.clientX - box.left) * width) / box.width, y: ((e.clientY - box.top) * height) / box.height };
  }

  function listen() {
    lienzo.addEventListener("wheel", (e) => {
      e.preventDefault();
      const p = pointerAt(e);
      const unit = e.deltaMode === 1 ? 0.05 : e.deltaMode === 2 ? 1 : 0.002;
      // A touchpad's pinch arrives as a wheel with Ctrl held, in small steps.
      zoomAround(p.x, p.y, Math.exp(-e.deltaY * unit * (e.ctrlKey ? 5 : 1)));
    }, { passive: false });

    const pointers = new Map();
    let pinch = null;
    const pinchOf = () => {
      const [a, b] = [...pointers.values()];
      return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, d: Math.hypot(a.x - b.x, a.y - b.y) };
    };
    lienzo.addEventListener("pointerdown", (e) => {
      lienzo.focus();
      lienzo.setPointerCapture(e.pointerId);
      pointers.set(e.pointerId, pointerAt(e));
      pinch = pointers.size === 2 ? pinchOf() : null;
      lienzo.classList.add("arrastrando");
    });
    lienzo.addEventListener("pointermove", (e) => {
      const last = pointers.get(e.pointerId);
      if (!last) {
        return;
      }
      const p = pointerAt(e);
      pointers.set(e.pointerId, p);
      if (pointers.size === 1) {
        pan(p.x - last.x, p.y - last.y);
      } else if (pointers.size === 2 && pinch) {
        const now = pinchOf();
        pan(now.x - pinch.x, now.y - pinch.y);
        if (pinch.d > 0 && now.d > 0) {
          zoomAround(now.x, now.y, now.d / pinch.d);
        }
        pinch = now;
      }
    });
    const up = (e) => {
      pointers.delete(e.pointerId);
      pinch = pointers.size === 2 ? pinchOf() : null;
      if (pointers.size === 0) {
        lienzo.classList.remove("arrastrando");
      }
    };
    lienzo.addEventListener("pointerup", up);
    lienzo.addEventListener("pointercancel", up);

    window.addEventListener("keydown", (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) {
        return;
      }
      const step = Math.min(width, height) / (e.shiftKey ? 2 : 8);
      const keys = {
        ArrowLeft: () => pan(step, 0),
        ArrowRight: () => pan(-step, 0),
        ArrowUp: () => pan(0, step),
        ArrowDown: () => pan(0, -step),
        "+": () => zoomStep(1),
        "=": () => zoomStep(1),
        "-": () => zoomStep(-1),
        "1": () => setView({ x: view.x, y: view.y, zoom: 1 }),
        "0": () => setView(whole(), true),
        Home: () => setView(whole(), true),
      };
      const action = keys[e.key];
      if (action) {
        e.preventDefault();
        action();
      }
    });
    document.getElementById("completa").addEventListener("click", () => setView(whole(), true));
    document.getElementById("real").addEventListener("click", () => setView({ x: view.x, y: view.y, zoom: 1 }));
    document.getElementById("acercar").addEventListener("click", () => zoomStep(1));
    document.getElementById("alejar").addEventListener("click", () => zoomStep(-1));
    window.addEventListener("hashchange", () => {
      const v = readFragment();
      if (v) {
        setView(v);
      }
    });
    window.addEventListener("resize", () => {
      // The whole picture stays whole; any other view keeps its centre and zoom. Rendered at
      // once, as a stretched old frame would show wrong pixels.
      resize();
      view = fitted ? whole() : clampView(view);
      render();
      showZoom();
    });
  }

  window.addEventListener("load", () => {
    try {
      tile = pixelsOf(document.getElementById("tesela"), PW, PH);
      offsets = decodeOffsets(document.getElementById("desplazamientos"));
    } catch (error) {
      document.getElementById("aviso").hidden = false;
      return;
    }
    resize();
    view = readFragment();
    fitted = view === null;
    view = view || whole();
    // Rendered before the load ends, so that the first frame shown is the view asked for.
    render();
    showZoom();
    writeFragment();
    listen();
  });
})();
</script>
</body>
</html>
)page";

}  // namespace vitralis
