// The booking grid (/buchungen) with many bookings in headless Chromium: time from navigation
// to the first rows shown, and from a filter change to the new rows shown. Beside the wall clock,
// the processor time of the page's main thread (Chromium's own task time) and of the backend.
//
//   node bench/grid_bench.mjs [bookings=50000] [runs=3]
//   node bench/grid_bench.mjs --quick
//
// `--quick` is the gate's part: 100,000 bookings, only the opening (5 runs after a warm-up), and
// on the standard output the gate's lines "name value target": the median from navigation to the
// first rows painted against 300 ms, and the most rows the page held in its table after opening
// against the page size it asked the server for (a browser that holds only what it shows holds
// one page; one that asked for the whole list has no page size and fails).
// Everything else goes to the error output.
//
// ZENTAVO_BENCH_BACKEND=<path> runs another build's backend (pages and scripts come from the
// source tree that build was made from). Needs the sqlite3 command line to fill the ledger.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startBackend, launchBrowser, setupFirstUser } from "../tests/e2e/support.mjs";

const quick = process.argv[2] === "--quick";
const bookings = quick ? 100000 : Number(process.argv[2] || 50000);
const runs = quick ? 5 : Number(process.argv[3] || 3);
// In the quick mode the standard output carries only the gate's lines.
const log = quick ? console.error : console.log;

// Bookings over five years with the texts and columns a bank export leaves, made by the
// database itself (deterministic, no random numbers).
function fillLedger(database) {
  const sql = `
    PRAGMA busy_timeout = 10000;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${bookings})
    INSERT INTO buchungen (datum, art, beschreibung, soll, haben, kategorie, kategorie2, konto, gegen_iban, kommentar,
                           import_hash, user_id, geschaeftlich)
    SELECT date('2020-01-01', '+' || ((i * 7919) % 1826) || ' days'),
           CASE i % 3 WHEN 0 THEN 'Lastschrift' WHEN 1 THEN 'Kartenzahlung' ELSE 'Überweisung' END,
           CASE i % 6 WHEN 0 THEN 'REWE Markt GmbH' WHEN 1 THEN 'Stadtwerke München' WHEN 2 THEN 'Deutsche Bahn'
                      WHEN 3 THEN 'Amazon EU S.a.r.l.' WHEN 4 THEN 'Arbeitgeber AG' ELSE 'Bäckerei Müller' END
             || ' Filiale ' || (i % 977) || ' Einkauf ' || i,
           CASE WHEN i % 10 = 4 THEN 0 ELSE ((i * 37) % 50000) / 100.0 END,
           CASE WHEN i % 10 = 4 THEN ((i * 53) % 300000) / 100.0 ELSE 0 END,
           CASE i % 7 WHEN 0 THEN 'Lebensmittel' WHEN 1 THEN 'Wohnen' WHEN 2 THEN 'Mobilität' WHEN 3 THEN 'Freizeit'
                      WHEN 4 THEN 'Einnahmen' WHEN 5 THEN 'Versicherung' ELSE 'Sonstiges' END,
           CASE WHEN i % 3 = 0 THEN 'Supermarkt' END,
           CASE WHEN i % 4 = 0 THEN 'Kreditkarte' ELSE 'Girokonto' END,
           CASE WHEN i % 5 = 0 THEN 'DE02120300000000202051' END,
           CASE WHEN i % 8 = 0 THEN 'Beleg geprüft' END,
           'grid-' || i, 'anna', i % 17 = 0
    FROM n;`;
  execFileSync("sqlite3", [database], { input: sql });
}

// Processor time of a process in ms, its ended threads included (/proc/<pid>/stat counts in
// ticks of 10 ms).
function processCpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

// Marks, in the page, the moment the grid's count names a new result and the frame after it is
// painted, and the first grid row's arrival after navigation.
function instrument() {
  window.__grid = { firstRow: null, shown: [] };
  const paintedAt = (record) => requestAnimationFrame(() => requestAnimationFrame(() => record(performance.now())));
  // The count is watched from the moment the parser makes it: the table may name its first
  // result before the document is complete.
  let count = null;
  const watchCount = () => {
    count = document.getElementById("grid-count");
    if (!count) return;
    new MutationObserver(() => {
      if (/Buchungen$/.test(count.textContent)) {
        const text = count.textContent;
        paintedAt((t) => window.__grid.shown.push({ text, t }));
      }
    }).observe(count, { childList: true, characterData: true, subtree: true });
  };
  new MutationObserver((changes, observer) => {
    if (!count) watchCount();
    if (document.querySelector("#booking-grid .tabulator-row")) {
      observer.disconnect();
      paintedAt((t) => { window.__grid.firstRow = t; });
    }
  }).observe(document, { childList: true, subtree: true });
}

async function mainThreadMs(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration").value * 1000;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const executable = process.env.ZENTAVO_BENCH_BACKEND || undefined;
const backend = await startBackend({}, { executable });
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const first = await context.newPage();
  await setupFirstUser(first, backend.url, "anna", "geheim1");
  await first.close();
  fillLedger(join(backend.dataDir, "zentavo.db"));
  await context.addInitScript(instrument);

  const results = { held: [], pageSize: 0, fetchedBytes: [], open: [], openCpu: [], openServerCpu: [], openFetch: [], year: [], yearCpu: [], all: [], allCpu: [], allServerCpu: [] };
  let answerBytes = 0;
  for (let run = 0; run < runs + 1; run++) {  // the first run warms the caches and is left out
    // A new tab each run: its counters start at zero, so the first reading is the opening's own.
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const serverBefore = processCpuMs(backend.pid);
    await page.goto(`${backend.url}/buchungen?year=`);
    await page.waitForFunction(() => window.__grid && window.__grid.firstRow !== null && window.__grid.shown.length > 0, null, { timeout: 600000 });
    const opened = await page.evaluate(() => {
      const fetches = performance.getEntriesByType("resource").filter((e) => e.name.includes("/api/buchungen"));
      const last = fetches[fetches.length - 1];
      const table = Tabulator.findTable("#booking-grid")[0];
      return { firstRow: window.__grid.firstRow, shown: window.__grid.shown[0], fetch: last.responseEnd - last.startTime, bytes: last.decodedBodySize,
               fetchedBytes: fetches.reduce((sum, e) => sum + e.decodedBodySize, 0), held: table.getData().length,
               // A table that asked for no page (the whole list) has no page size to stay within.
               pageSize: Math.max(0, ...fetches.map((e) => Number(new URL(e.name).searchParams.get("pro_seite")) || 0)) };
    });
    const openCpu = await mainThreadMs(cdp);
    const openServerCpu = processCpuMs(backend.pid) - serverBefore;
    answerBytes = opened.bytes;
    results.held.push(opened.held);
    results.pageSize = opened.pageSize;
    results.fetchedBytes.push(opened.fetchedBytes);

    if (quick) {
      log(`${run === 0 ? "warm-up" : `run ${run}`}: open ${opened.firstRow.toFixed(0)} ms (answer fetched in ${opened.fetch.toFixed(0)} ms, ${opened.shown.text}), ` +
        `main thread ${openCpu.toFixed(0)} ms, backend ${openServerCpu.toFixed(0)} ms; ${opened.held} rows held, ${(opened.fetchedBytes / 1e3).toFixed(0)} kB fetched`);
      await page.close();
      if (run > 0) results.open.push(opened.firstRow);
      continue;
    }

    // One year chosen in the filter form (the form reloads 300 ms after the last input).
    let cpu = await mainThreadMs(cdp);
    let started = await page.evaluate(() => performance.now());
    await page.selectOption("#g-year", "2023");
    await page.waitForFunction((n) => window.__grid.shown.length > n, 1, { timeout: 600000 });
    const year = await page.evaluate(() => window.__grid.shown[1]);
    const yearCpu = (await mainThreadMs(cdp)) - cpu;

    // And back to all years.
    cpu = await mainThreadMs(cdp);
    const serverBeforeAll = processCpuMs(backend.pid);
    started = [started, await page.evaluate(() => performance.now())];
    await page.selectOption("#g-year", "alle");
    await page.waitForFunction((n) => window.__grid.shown.length > n, 2, { timeout: 600000 });
    const all = await page.evaluate(() => window.__grid.shown[2]);
    const allCpu = (await mainThreadMs(cdp)) - cpu;
    const allServerCpu = processCpuMs(backend.pid) - serverBeforeAll;

    const line = `open ${opened.firstRow.toFixed(0)} ms (answer fetched in ${opened.fetch.toFixed(0)} ms, ${opened.shown.text}), main thread ${openCpu.toFixed(0)} ms, backend ${openServerCpu.toFixed(0)} ms; ` +
      `year 2023 ${(year.t - started[0]).toFixed(0)} ms (${year.text}), main thread ${yearCpu.toFixed(0)} ms; ` +
      `all again ${(all.t - started[1]).toFixed(0)} ms, main thread ${allCpu.toFixed(0)} ms, backend ${allServerCpu.toFixed(0)} ms`;
    log(`${run === 0 ? "warm-up" : `run ${run}`}: ${line}`);
    await page.close();
    if (run === 0) continue;
    results.open.push(opened.firstRow);
    results.openFetch.push(opened.fetch);
    results.openCpu.push(openCpu);
    results.openServerCpu.push(openServerCpu);
    results.year.push(year.t - started[0]);
    results.yearCpu.push(yearCpu);
    results.all.push(all.t - started[1]);
    results.allCpu.push(allCpu);
    results.allServerCpu.push(allServerCpu);
  }
  if (quick) {
    log(`${bookings} bookings: first rows painted median ${median(results.open).toFixed(0)} ms of ${runs} runs; ` +
      `the table held at most ${Math.max(...results.held)} rows (page size ${results.pageSize}), ${(Math.max(...results.fetchedBytes) / 1e3).toFixed(0)} kB fetched`);
    console.log(`grid-first-rows-100k-ms ${median(results.open).toFixed(2)} 300`);
    console.log(`grid-rows-held-100k ${Math.max(...results.held)} ${results.pageSize}`);
  } else {
    console.log(`\n${bookings} bookings, answer ${(answerBytes / 1e6).toFixed(1)} MB; medians of ${runs} runs (ms):`);
    console.log(`navigation to first rows shown: ${median(results.open).toFixed(0)} (fetching the answer ${median(results.openFetch).toFixed(0)}), ` +
      `main thread ${median(results.openCpu).toFixed(0)}, backend ${median(results.openServerCpu).toFixed(0)}`);
    console.log(`filter change to one year (incl. the form's 300 ms pause): ${median(results.year).toFixed(0)}, main thread ${median(results.yearCpu).toFixed(0)}`);
    console.log(`filter change back to all years (incl. 300 ms): ${median(results.all).toFixed(0)}, main thread ${median(results.allCpu).toFixed(0)}, backend ${median(results.allServerCpu).toFixed(0)}`);
  }
} finally {
  await browser.close();
  await backend.stop();
}
