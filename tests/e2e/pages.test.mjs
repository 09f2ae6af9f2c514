// The ledger's everyday pages: entering a booking with a receipt, finding it on the dashboard
// through the filter, editing it, downloading its receipt, marking bookings as business, the CSV
// export of a month, and how the pages look on a desktop and on a phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, setupFirstUser, enterBooking } from "./support.mjs";

let backend;
let browser;
let context;
let page;
let files;
let receipt;
let receiptBytes;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  files = mkdtempSync(join(tmpdir(), "zentavo-e2e-files-"));
  receipt = join(files, "kassenbon.pdf");
  receiptBytes = Buffer.from(
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n" +
      "trailer << /Root 1 0 R >>\n%%EOF\n",
    "latin1",
  );
  writeFileSync(receipt, receiptBytes);
  context = await browser.newContext({ viewport: { width: 1366, height: 900 }, acceptDownloads: true });
  page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
});

after(async () => {
  await context?.close();
  await browser?.close();
  await backend?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

async function flashes(target) {
  return target.locator("[data-flash-category]").allTextContents().then((texts) => texts.map((t) => t.trim()));
}

function bookingRow(target, text) {
  return target.locator("table.booking-table tbody tr[data-booking-id]", { hasText: text });
}

// Downloads through a click and returns the download with its bytes.
async function download(target, selector) {
  const [file] = await Promise.all([target.waitForEvent("download"), target.click(selector)]);
  return { file, bytes: readFileSync(await file.path()) };
}

// Lets the charts finish drawing before a screenshot.
async function settle(target) {
  await target.waitForLoadState("networkidle");
  await target.waitForTimeout(2500);
}

test("a booking with receipt: entry, filter on the dashboard, edit and receipt download", async () => {
  // The category list of a fresh ledger offers "Sonstiges", the account list "Bar".
  const kategorien = await page.locator("#kategorie option").allTextContents();
  assert.ok(kategorien.includes("Sonstiges"), `categories offered: ${kategorien.join(", ")}`);
  assert.equal(await page.locator("#konto option[value=Bar]").count(), 1);

  await enterBooking(page, backend.url, {
    datum: "2026-03-05",
    betrag: "12,50",
    beschreibung: "Wochenmarkt",
    kategorie: "Sonstiges",
    konto: "Bar",
    beleg: receipt,
  });
  assert.deepEqual(await flashes(page), ["Buchung mit Beleg gespeichert."]);
  await screenshot(page, "20-entry-saved");

  // A second booking of the same month, without receipt, for the list and the bulk action.
  await enterBooking(page, backend.url, { datum: "2026-03-14", betrag: "3,20", beschreibung: "Bäckerei", kategorie: "Sonstiges", konto: "Bar" });
  assert.deepEqual(await flashes(page), ["Buchung gespeichert."]);

  // The dashboard's filter form: year 2026, only March.
  await page.click("#sidebar a[href='/dashboard']");
  await page.waitForURL(/\/dashboard/);
  await page.selectOption("#f-year", "2026");
  for (const box of await page.locator("input[name=month]:checked").all()) {
    await page.click(`label[for=${await box.getAttribute("id")}]`);
  }
  await page.click("label[for=f-m3]");
  assert.deepEqual(await page.locator("input[name=month]:checked").evaluateAll((boxes) => boxes.map((b) => b.value)), ["3"]);
  await page.click("form[data-drop-empty] button[type=submit]");
  await page.waitForURL((url) => url.searchParams.get("month") === "3");
  const filtered = new URL(page.url());
  assert.equal(filtered.pathname, "/dashboard");
  assert.equal(filtered.searchParams.get("year"), "2026");
  assert.deepEqual(filtered.searchParams.getAll("month"), ["3"]);

  const row = bookingRow(page, "Wochenmarkt");
  assert.equal(await row.count(), 1);
  assert.equal((await row.locator("td.amount").textContent()).trim(), "−12,50 €");
  assert.match(await row.textContent(), /05\.03\.2026/);
  assert.equal(await bookingRow(page, "Bäckerei").count(), 1);

  // The same list straight from the address.
  await page.goto(`${backend.url}/dashboard?year=2026&month=3`);
  assert.equal((await bookingRow(page, "Wochenmarkt").locator("td.amount").textContent()).trim(), "−12,50 €");

  // Edit through the pencil: it becomes an income.
  const id = await bookingRow(page, "Wochenmarkt").getAttribute("data-booking-id");
  await bookingRow(page, "Wochenmarkt").locator("a[title=Bearbeiten]").click();
  await page.waitForURL(new RegExp(`/edit/${id}\\?`));
  assert.equal(await page.inputValue("#datum"), "2026-03-05");
  assert.equal(await page.inputValue("#betrag"), "12,50");
  assert.equal(await page.inputValue("#kategorie"), "Sonstiges");
  assert.equal(await page.locator("#beleg-download").getAttribute("href"), `/beleg/${id}`);
  await page.click("label[for=typ-ein]");
  await page.click("#edit-form button[type=submit]:not([form])");
  await page.waitForURL(/\/dashboard\?/);
  const back = new URL(page.url());
  assert.equal(back.searchParams.get("year"), "2026");
  assert.deepEqual(back.searchParams.getAll("month"), ["3"]);
  assert.deepEqual(await flashes(page), ["Buchung aktualisiert."]);
  const edited = bookingRow(page, "Wochenmarkt");
  assert.equal((await edited.locator("td.amount").textContent()).trim(), "+12,50 €");

  // The receipt comes back byte for byte, from the list and from the edit form.
  const fromList = await download(page, `tr[data-booking-id="${id}"] a[href="/beleg/${id}"]`);
  assert.match(fromList.file.suggestedFilename(), /kassenbon\.pdf$/);
  assert.ok(fromList.bytes.equals(receiptBytes), "the downloaded receipt differs from the uploaded file");
  await page.goto(`${backend.url}/edit/${id}?year=2026&month=3&page=1`);
  const fromForm = await download(page, "#beleg-download");
  assert.ok(fromForm.bytes.equals(receiptBytes), "the receipt from the edit form differs from the uploaded file");
});

test("bulk marking as business and the month's CSV export", async () => {
  await page.goto(`${backend.url}/dashboard?year=2026&month=3`);
  const list = page.locator("form[data-bulk-form]");
  assert.ok(await list.locator("[data-bulk-submit]").isDisabled());
  for (const text of ["Wochenmarkt", "Bäckerei"]) await bookingRow(page, text).locator("input[name=buchung_ids]").check();
  assert.equal((await list.locator("[data-selected-count]").textContent()).trim(), "2 ausgewählt");
  await list.locator("select[name=bulk_aktion]").selectOption({ label: "Als geschäftlich markieren" });
  await list.locator("[data-bulk-submit]").click();
  await page.waitForURL(/\/dashboard\?/);
  assert.deepEqual(await flashes(page), ["2 Buchungen als geschäftlich markiert."]);
  assert.equal(await bookingRow(page, "Wochenmarkt").locator(".badge", { hasText: "geschäftlich" }).count(), 1);

  await page.goto(`${backend.url}/business?year=2026&month=3`);
  const business = page.locator("table.booking-table tbody tr[data-booking-id]");
  assert.equal(await business.count(), 2);
  assert.equal((await bookingRow(page, "Wochenmarkt").locator("td.amount").textContent()).trim(), "+12,50 €");
  assert.equal((await bookingRow(page, "Bäckerei").locator("td.amount").textContent()).trim(), "−3,20 €");
  assert.match(await page.locator("#business-summary").textContent(), /Sonstiges/);

  // CSV export of March from the dashboard's link.
  await page.goto(`${backend.url}/dashboard?year=2026&month=3`);
  const exported = await download(page, "a:has-text('CSV-Export')");
  assert.match(exported.file.suggestedFilename(), /\.csv$/);
  const text = exported.bytes.toString("utf8");
  const lines = text.split("\r\n");
  assert.equal(lines.at(-1), "", "the file ends with CRLF");
  assert.ok(!/[^\r]\n/.test(text), "every line ends with CRLF");
  assert.equal(lines[0].replace(/^\uFEFF/, ""), "Datum;Art;Beschreibung;Soll;Haben;Kategorie;Unterkategorie;Konto;Beleg-Pfad");
  assert.equal(lines.length, 4, `two bookings expected:\n${text}`);
  const row = lines.find((line) => line.includes("Wochenmarkt"));
  assert.ok(row, text);
  const fields = row.split(";");
  assert.equal(fields[0], "05.03.2026");
  assert.equal(fields[2], "Wochenmarkt");
  assert.equal(fields[4], "12,50");
  assert.equal(fields[5], "Sonstiges");
  assert.equal(fields[7], "Bar");
  assert.match(fields[8], /kassenbon\.pdf$/);
  assert.ok(!text.includes("12.50"), "amounts use a decimal comma");
});

test("dashboard, edit form, business and analysis on desktop and phone", async () => {
  const id = await (async () => {
    await page.goto(`${backend.url}/dashboard?year=2026&month=3`);
    return bookingRow(page, "Wochenmarkt").getAttribute("data-booking-id");
  })();
  const pages = [
    ["dashboard", "/dashboard?year=2026&month=3"],
    ["edit", `/edit/${id}?year=2026&month=3&page=1`],
    ["business", "/business?year=2026&month=3"],
    ["analysis", "/analysis?year=2026&month=3"],
  ];
  for (const [name, path] of pages) {
    await page.goto(`${backend.url}${path}`);
    assert.equal(new URL(page.url()).pathname, path.split("?")[0]);
    await settle(page);
    await screenshot(page, `21-${name}-desktop`);
  }

  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await phone.addCookies(await context.cookies());
  const small = await phone.newPage();
  const overflowing = [];
  try {
    for (const [name, path] of pages) {
      const answer = await small.goto(`${backend.url}${path}`);
      assert.equal(answer.status(), 200);
      assert.equal(new URL(small.url()).pathname, path.split("?")[0]);
      await settle(small);
      await screenshot(small, `22-${name}-phone`);
      // A phone widens its layout viewport to overflowing content, so the page is also held
      // to the phone's own width.
      const widths = await small.evaluate(() => ({ scroll: document.documentElement.scrollWidth, inner: window.innerWidth }));
      if (widths.scroll > widths.inner + 1 || widths.scroll > 390 + 1) {
        overflowing.push(`${name}: scrollWidth ${widths.scroll}, innerWidth ${widths.inner}, phone 390`);
      }
    }
  } finally {
    await phone.close();
  }
  assert.deepEqual(overflowing, [], "pages wider than the phone");
});
