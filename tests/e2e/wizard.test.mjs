// The import wizard with the export of a bank no parser knows: columns assigned by hand, the
// assignment saved as a layout and used again for a second file, then the update mode
// correcting categories, and the layout exported, deleted and imported again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { startBackend, launchBrowser, screenshot, setupFirstUser, logIn } from "./support.mjs";

let backend;
let browser;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

// "Kreisbank": a title line, "|" between the fields, its own column names.
function kreisbank(rows) {
  const lines = ["Kreisbank Umsatzliste", "Wertdatum|Partner|Umsatz EUR|Zweck|Rubrik"];
  for (const row of rows) lines.push(row.join("|"));
  return { name: "kreisbank.csv", mimeType: "text/csv", buffer: Buffer.from(lines.join("\n") + "\n", "utf8") };
}

const MARCH = [
  ["01.03.2024", "Kino Zentral", "-12,50", "Film", ""],
  ["02.03.2024", "Arbeitgeber GmbH", "2.100,00", "Lohn März", ""],
  ["03.03.2024", "Bäckerei Korn", "-3,20", "", ""],
];
const APRIL = [
  ["01.04.2024", "Kino Zentral", "-11,00", "Film", ""],
  ["02.04.2024", "Arbeitgeber GmbH", "2.100,00", "Lohn April", ""],
];

async function column(page, name) {
  return page.locator(`select.wizard-field[data-column="${name}"]`);
}

async function preview(page, file, mode) {
  await page.check(mode === "update" ? "#mode-update" : "#mode-import");
  await page.setInputFiles("#wizard-file", file);
  await page.click("#wizard-preview-button");
  await page.waitForSelector("#wizard-mapping:not(.d-none)");
}

test("a bank no parser knows: import, a saved layout for the next file, and corrections", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  page.on("dialog", (dialog) => dialog.accept());
  await setupFirstUser(page, backend.url, "anna", "geheim1");

  await page.goto(`${backend.url}/upload`);
  await page.click("a[href='/upload/wizard']");
  await page.waitForURL(`${backend.url}/upload/wizard`);
  await page.waitForSelector("#wizard-layout-list li");
  assert.equal(await page.locator("#wizard-layout-list li").count(), 4);

  // First file: the preview shows what was found; the columns are assigned by hand.
  await preview(page, kreisbank(MARCH));
  const detected = await page.textContent("#wizard-detected");
  assert.match(detected, /Erkanntes Format: generic/);
  assert.match(detected, /Trennzeichen: \|/);
  assert.match(detected, /Kopfzeile nach 1 Zeilen/);
  assert.equal(await page.locator("#wizard-preview-table tbody tr").count(), 3);
  assert.equal((await page.locator("#wizard-preview-table tbody tr").first().locator("td").nth(1).textContent()).trim(), "Kino Zentral");
  await (await column(page, "Wertdatum")).selectOption("datum");
  await (await column(page, "Partner")).selectOption("beschreibung");
  await (await column(page, "Umsatz EUR")).selectOption("betrag");
  await (await column(page, "Zweck")).selectOption("kommentar");
  await page.fill("#wizard-konto", "Kreisbank Giro");
  await page.check("#wizard-save-layout");
  await page.fill("#wizard-layout-name", "Kreisbank");
  await screenshot(page, "40-wizard-mapping");
  await page.click("#wizard-run-import");
  await page.waitForSelector("#wizard-import-result:not(.d-none)");
  assert.match(await page.textContent("#wizard-import-result"), /^3 importiert, 0 übersprungen \(Duplikate\), 0 Fehler – 3 Zeilen gelesen\. Layout „Kreisbank“ gespeichert\.$/);
  await page.waitForSelector("#wizard-layout-list li:nth-child(5)");
  await screenshot(page, "41-wizard-imported");

  // Second file: the saved layout does the assignment.
  await Promise.all([page.waitForNavigation(), page.click("#wizard-restart")]);
  await preview(page, kreisbank([...APRIL, MARCH[0]]));
  const kreisbankOption = page.locator("#wizard-layout option", { hasText: "Kreisbank" });
  await page.selectOption("#wizard-layout", await kreisbankOption.getAttribute("value"));
  await page.click("#wizard-apply-layout");
  assert.equal(await (await column(page, "Wertdatum")).inputValue(), "datum");
  assert.equal(await (await column(page, "Umsatz EUR")).inputValue(), "betrag");
  assert.equal(await (await column(page, "Rubrik")).inputValue(), "__none__");
  assert.equal(await page.inputValue("#wizard-delimiter"), "|");
  assert.equal(await page.inputValue("#wizard-skip"), "1");
  await page.fill("#wizard-konto", "Kreisbank Giro");
  await page.click("#wizard-run-import");
  await page.waitForSelector("#wizard-import-result:not(.d-none)");
  assert.match(await page.textContent("#wizard-import-result"), /^2 importiert, 1 übersprungen/);

  // Update mode: a later export carries categories; the differences are shown and one row is left out.
  await Promise.all([page.waitForNavigation(), page.click("#wizard-restart")]);
  const categorised = MARCH.map((row, index) => [...row.slice(0, 4), ["Freizeit", "Gehalt", "Essen"][index]]);
  await preview(page, kreisbank(categorised), "update");
  assert.ok(await page.isVisible("#wizard-update"));
  assert.ok(!(await page.isVisible("#wizard-execute")));
  await page.selectOption("#wizard-layout", await kreisbankOption.getAttribute("value"));
  await page.click("#wizard-apply-layout");
  await (await column(page, "Rubrik")).selectOption("kategorie");
  await page.fill("#wizard-konto", "Kreisbank Giro");
  assert.ok(await page.isChecked("#update-field-kategorie"));
  await page.selectOption("#wizard-match-by", "hash");
  await page.click("#wizard-run-diff");
  await page.waitForSelector("#wizard-diff:not(.d-none)");
  assert.match(await page.textContent("#wizard-diff-summary"), /^3 Buchungen mit Änderungen, 0 ohne Änderung, 0 Zeilen ohne passende Buchung/);
  const rows = page.locator("#wizard-diff-table tbody tr");
  assert.equal(await rows.count(), 3);
  const firstChange = (await rows.first().locator(".wizard-change").textContent()).replace(/\s+/g, " ").trim();
  assert.equal(firstChange, "Kategorie: Sonstiges → Freizeit");
  await screenshot(page, "42-wizard-diff");
  await rows.nth(2).locator(".wizard-accept").uncheck();
  await page.click("#wizard-apply-updates");
  await page.waitForSelector("#wizard-update-result:not(.d-none)");
  assert.equal((await page.textContent("#wizard-update-result")).trim(), "2 Buchungen aktualisiert, 0 Fehler.");

  // The corrections stand: a second comparison finds only the row that was left out.
  await page.click("#wizard-run-diff");
  await page.waitForSelector("#wizard-diff:not(.d-none)");
  assert.match(await page.textContent("#wizard-diff-summary"), /^1 Buchungen mit Änderungen, 2 ohne Änderung/);

  // Layouts: export, delete, import the exported file again.
  const own = page.locator("#wizard-layout-list li", { hasText: "Kreisbank" });
  const [download] = await Promise.all([page.waitForEvent("download"), own.locator("a").click()]);
  assert.equal(download.suggestedFilename(), "Kreisbank.json");
  const exported = JSON.parse(readFileSync(await download.path(), "utf8"));
  assert.deepEqual(Object.keys(exported), ["name", "delimiter", "encoding", "skip_rows", "mapping"]);
  assert.equal(exported.mapping.datum, "Wertdatum");
  await own.locator("button.wizard-delete-layout").click();
  await page.waitForFunction(() => document.querySelectorAll("#wizard-layout-list li").length === 4);
  await page.setInputFiles("#wizard-layout-file", await download.path());
  await page.click("#wizard-layout-import-form button[type=submit]");
  await page.waitForSelector("#wizard-layout-list li:nth-child(5)");
  assert.match(await page.locator("#wizard-layout-list li").nth(4).textContent(), /Kreisbank/);
  await screenshot(page, "43-wizard-layouts");

  // A file that is no table: the reason is shown, nothing else happens.
  await Promise.all([page.waitForNavigation(), page.click("#wizard-restart")]);
  await page.setInputFiles("#wizard-file", { name: "leer.csv", mimeType: "text/csv", buffer: Buffer.from("") });
  await page.click("#wizard-preview-button");
  await page.waitForSelector("#wizard-error:not(.d-none)");
  assert.equal((await page.textContent("#wizard-error")).trim(), "Leere Datei");
  await context.close();

  // Phone size: the page stays usable, the table scrolls inside its card.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const small = await phone.newPage();
  await logIn(small, backend.url, "anna", "geheim1");
  await small.goto(`${backend.url}/upload/wizard`);
  await preview(small, kreisbank(APRIL));
  const width = await small.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `page wider than the phone: ${width}`);
  await screenshot(small, "44-wizard-phone");
  await phone.close();
});
