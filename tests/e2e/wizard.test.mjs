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
  assert.match(detected, /Kopfzeile nach 1 Zeile/);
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
  assert.match(await page.textContent("#wizard-diff-summary"), /^1 Buchung mit Änderungen, 2 ohne Änderung/);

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

// A "|" table under a title line, with American dates: the reading is set by hand before and
// after the first preview, the rows left out are shown with their reason, and nothing is green
// until rows are read.
const AMERICAN = {
  name: "umsaetze-usa.csv",
  mimeType: "text/csv",
  buffer: Buffer.from(
    "Kontoauszug Girokonto; erstellt 12/01/2025\nDate|Payee|Amount\n11/25/2025|Diner Nord|-12,40\n11/28/2025|Arbeitgeber GmbH|2.100,00\n\n",
    "utf8"),
};

test("a table the look cannot read is rescued by the reading controls", async () => {
  for (const [label, viewport] of [["desktop", { width: 1366, height: 900 }], ["phone", { width: 390, height: 844 }]]) {
    const context = await browser.newContext({ viewport, isMobile: label === "phone", hasTouch: label === "phone" });
    const page = await context.newPage();
    await logIn(page, backend.url, "anna", "geheim1");  // set up by the test above
    await page.goto(`${backend.url}/upload/wizard`);

    // Set before the first preview: the separator. On the desktop first a wrong one: no table,
    // but the file's first lines and the controls to mend it.
    await page.selectOption("#wizard-delimiter", label === "desktop" ? ";" : "|");
    await page.setInputFiles("#wizard-file", AMERICAN);
    await page.click("#wizard-preview-button");
    if (label === "desktop") {
      await page.waitForSelector("#wizard-table-error:not(.d-none)");
      assert.match(await page.textContent("#wizard-table-error"), /^Keine Tabelle erkannt/);
      assert.ok(await page.isVisible("#wizard-raw-lines"));
      assert.ok(!(await page.isVisible("#wizard-mapping")));
      await screenshot(page, "45-wizard-no-table");
      await page.selectOption("#wizard-delimiter", "|");
    }
    await page.waitForSelector("#wizard-mapping:not(.d-none)");
    assert.ok(!(await page.isVisible("#wizard-table-error")));
    assert.match(await page.textContent("#wizard-detected"), /Trennzeichen: \| · Kopfzeile nach 1 Zeile/);
    assert.match(await page.textContent("#wizard-raw-lines"), /1 {2}Kontoauszug Girokonto/);
    await (await column(page, "Date")).selectOption("datum");
    await (await column(page, "Payee")).selectOption("beschreibung");
    await (await column(page, "Amount")).selectOption("betrag");
    // Month first: the automatic reading takes 25 for a month and leaves the rows out, with the reason.
    await page.waitForFunction(() => /0 Zeilen lesbar/.test(document.querySelector("#wizard-check-summary").textContent));
    await page.waitForSelector("#wizard-dropped:not(.d-none)");
    assert.match(await page.textContent("#wizard-dropped-title"), /: 2 × Datum nicht lesbar$/);
    assert.ok(await page.isDisabled("#wizard-run-import"));
    await screenshot(page, `45-wizard-rescue-${label}`);

    await page.selectOption("#wizard-date-format", "MM/TT/JJJJ");
    await page.waitForFunction(() => /2 Zeilen lesbar · 2 neu|2 Zeilen lesbar · 0 neu · 2 bereits vorhanden/.test(document.querySelector("#wizard-check-summary").textContent));
    assert.equal(await (await column(page, "Date")).inputValue(), "datum");
    await page.check("#wizard-save-layout");
    await page.fill("#wizard-layout-name", "USA");
    await page.click("#wizard-run-import");
    await page.waitForSelector("#wizard-import-result:not(.d-none)");
    const result = page.locator("#wizard-import-result");
    if (label === "desktop") {
      assert.match(await result.textContent(), /^2 importiert, 0 übersprungen/);
      assert.match(await result.getAttribute("class"), /alert-success/);
    } else {
      // The same file again stores nothing: no green, and no layout kept.
      assert.match(await result.textContent(), /^0 importiert, 2 übersprungen .*Layout nicht gespeichert/);
      assert.match(await result.getAttribute("class"), /alert-warning/);
      assert.doesNotMatch(await result.getAttribute("class"), /alert-success/);
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 390, `page wider than the phone: ${width}`);
    }
    await screenshot(page, `46-wizard-rescued-${label}`);
    await context.close();
  }
});
