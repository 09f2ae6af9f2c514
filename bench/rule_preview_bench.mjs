// The category rule preview of the rules tab with many proposals in headless Chromium: time
// from the click on "Vorschau: Regeln anwenden" to the first rows painted, and the server's part
// (until its answer arrived), median and worst of the runs.
//
//   node bench/rule_preview_bench.mjs [proposals=15000] [runs=5]
//   node bench/rule_preview_bench.mjs --quick
//
// `--quick` is the gate's part: the same 15,000 proposals and 5 runs, and on the standard output
// only the gate's line "rule-preview-first-rows-15k-ms value 300" (the median to the first rows
// painted); the figures go to the error output.
//
// The ledger is one uploaded ING export of that many coffee purchases and one rule that changes
// all of them.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBackend, launchBrowser, setupFirstUser } from "../tests/e2e/support.mjs";

const quick = process.argv[2] === "--quick";
const proposals = quick ? 15000 : Number(process.argv[2] || 15000);
const runs = quick ? 5 : Number(process.argv[3] || 5);

// The export lies in a folder of its own, removed when the benchmark ends.
const exportFolder = mkdtempSync(join(tmpdir(), "zentavo-rule-preview-"));

function coffeeExport() {
  const lines = ["Umsatzanzeige;Datei erstellt am: 05.11.2024 09:12", "", "IBAN;DE12 3456 7890 1234 5678 90", "Kontoname;Girokonto", "Bank;ING", "",
    "Buchung;Wertstellungsdatum;Auftraggeber/Empfänger;Buchungstext;Verwendungszweck;Betrag;Währung"];
  for (let i = 0; i < proposals; i++) {
    const day = new Date(Date.UTC(1980, 0, 1) + i * 86400000);
    const date = `${String(day.getUTCDate()).padStart(2, "0")}.${String(day.getUTCMonth() + 1).padStart(2, "0")}.${day.getUTCFullYear()}`;
    lines.push(`${date};${date};Kaffeebar ${i};Lastschrift;Kaffee Nr. ${i};-${1 + (i % 50)},${String(i % 100).padStart(2, "0")};EUR`);
  }
  const file = join(exportFolder, "kaffee.csv");
  writeFileSync(file, Buffer.from(lines.join("\r\n") + "\r\n", "latin1"));
  return file;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const backend = await startBackend();
const browser = await launchBrowser();
try {
  const page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", coffeeExport());
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/, { timeout: 300000 });
  await page.goto(`${backend.url}/settings?tab=zuordnungen`);
  await page.fill("#keyword-form .kw-group-input", "kaffee");
  await page.fill("#kw-category", "Genuss");
  await page.click("#keyword-form button[type=submit]");
  await page.waitForSelector("text=Zuordnung wurde gespeichert.");
  const shown = [], answered = [];
  let drawn = 0;
  for (let run = 0; run < runs; run++) {
    await page.reload();
    const figures = await page.evaluate(() => new Promise((resolve) => {
      const body = document.querySelector("#kw-preview tbody");
      const started = performance.now();
      let answer = 0;
      const original = window.fetch;
      window.fetch = (...args) => original(...args).then((response) => { answer = performance.now() - started; return response; });
      new MutationObserver((_, observer) => {
        if (!body.querySelector("input[data-row]")) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve({ shown: performance.now() - started, answer, rows: body.querySelectorAll("tr").length }), 0));
      }).observe(body, { childList: true });
      document.getElementById("kw-preview-load").click();
    }));
    shown.push(figures.shown);
    answered.push(figures.answer);
    drawn = figures.rows;
  }
  (quick ? console.error : console.log)(`${proposals} proposals, ${drawn} rows drawn: first rows painted median ${median(shown).toFixed(0)} ms (worst ${Math.max(...shown).toFixed(0)}), ` +
    `answer arrived median ${median(answered).toFixed(0)} ms`);
  if (quick) console.log(`rule-preview-first-rows-15k-ms ${median(shown).toFixed(2)} 300`);
} finally {
  await browser.close();
  await backend.stop();
  rmSync(exportFolder, { recursive: true, force: true });
}
