// The booking list as people use it: its filters in the address (a reload and the way back from
// the edit page show the same list with the booking in view), the cards on a phone, the pages a
// large ledger is asked for, the keyboard, and no serious accessibility finding.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, setupFirstUser, enterBooking, repoRoot } from "./support.mjs";

let backend;
let browser;
let desktop;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  desktop = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(desktop, backend.url, "anna", "geheim1");
  for (const [datum, betrag, beschreibung, einnahme] of [
    ["2025-11-05", "12,50", "Wochenmarkt am Rathaus mit einem sehr langen Verwendungszweck, der mehr als zwei Zeilen der Tabelle füllen würde, wenn man ihn ließe", false],
    ["2026-03-14", "3,20", "Bäckerei", false],
    ["2026-02-01", "2.000", "Gehalt", true],
    ["2024-06-30", "54,37", "Marktstand", false],
  ]) {
    await enterBooking(desktop, backend.url, { datum, betrag, beschreibung, einnahme });
  }
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

const AXE = readFileSync(join(repoRoot, "node_modules", "axe-core", "axe.min.js"), "utf8");

// Serious and critical findings of axe-core on the page as it is now, one line each.
async function accessibilityFindings(page) {
  await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(", ")}`);
  });
  return found;
}

// A text as shown, its blanks (the one before "€" is a no-break space) as plain blanks and a
// minus sign as the hyphen.
function plain(text) {
  return text.replace(/\s+/g, " ").replace(/\u2212/g, "-").trim();
}
async function shown(locator) {
  return plain(await locator.textContent());
}

function gridRow(page, text) {
  return page.locator(".tabulator-row", { hasText: text });
}

test("the list keeps its filters, order and search over a reload and an edit, and comes back with the booking in view", async () => {
  const page = desktop;
  await page.goto(`${backend.url}/buchungen`);
  await page.waitForSelector(".tabulator-row");
  await page.selectOption("#g-year", "alle");
  await page.fill("#g-q", "markt");
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 2);
  await page.click('.tabulator-col[tabulator-field="betrag"] .tabulator-col-title');
  await page.waitForURL(/sort=betrag/);
  const address = new URL(page.url());
  assert.deepEqual(address.searchParams.getAll("year"), ["alle"]);
  assert.equal(address.searchParams.get("q"), "markt");

  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 2);
  assert.equal(await page.inputValue("#g-year"), "alle");
  assert.equal(await page.inputValue("#g-q"), "markt");
  assert.match(await shown(page.locator("#grid-count")), /^2 Buchungen$/);
  assert.match(await shown(page.locator("#grid-sum")), /Summe: -66,87 €/);
  // The signed amount with its colour; a description of many words keeps to two lines.
  const amount = gridRow(page, "Marktstand").locator('[tabulator-field="betrag"] .amount');
  assert.equal(await shown(amount), "-54,37 €");
  assert.match(await amount.getAttribute("class"), /amount-minus/);
  const clamp = gridRow(page, "Wochenmarkt").locator(".cell-clamp");
  const lines = await clamp.evaluate((element) => Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight)));
  assert.ok(lines <= 2, `description on ${lines} lines`);
  // Every shown column head fits its title, at this width and at a wide one.
  for (const width of [1366, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForFunction(() => document.querySelector(".tabulator-col[tabulator-field=beschreibung]").offsetWidth > 0);
    const cut = await page.evaluate(() => Array.from(document.querySelectorAll(".tabulator-col"))
      .filter((head) => head.offsetParent !== null)
      .map((head) => head.querySelector(".tabulator-col-title"))
      .filter((title) => title && title.scrollWidth > title.clientWidth)
      .map((title) => title.textContent));
    assert.deepEqual(cut, [], `cut at ${width} px`);
  }
  await page.setViewportSize({ width: 1366, height: 900 });
  await screenshot(page, "40-booking-list-desktop");

  // The edit page returns to exactly this list, the edited booking marked.
  await gridRow(page, "Wochenmarkt").locator("a[data-edit]").click();
  await page.waitForURL(/\/edit\/\d+/);
  await page.fill("#beschreibung", "Wochenmarkt am Rathaus");
  await page.click("#edit-form button[type=submit]:not([form])");
  await page.waitForURL(/\/buchungen\?/);
  const back = new URL(page.url());
  assert.deepEqual(back.searchParams.getAll("year"), ["alle"]);
  assert.equal(back.searchParams.get("q"), "markt");
  assert.equal(back.searchParams.get("sort"), "betrag");
  await page.waitForSelector(".tabulator-row.row-shown");
  assert.match(await page.locator(".tabulator-row.row-shown").textContent(), /Wochenmarkt am Rathaus/);
  assert.ok(await page.locator(".tabulator-row.row-shown").isVisible());
  // The marker is for this one arrival: the address no longer names the booking.
  await page.waitForFunction(() => !location.search.includes("zeige="));

  // Links of other pages: several years and months, one day, a category the form does not list.
  await page.goto(`${backend.url}/buchungen?year=2025&year=2026&month=3&month=11&kategorie=Sonstiges&datum=2026-03-14`);
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 1);
  assert.equal(await page.inputValue("#g-year"), "2025,2026");
  assert.equal(await page.locator("#g-year option:checked").textContent(), "2025, 2026");
  assert.equal(await page.locator("#g-month option:checked").textContent(), "März, November");
  assert.match(await shown(page.locator("#grid-extra")), /Tag: 14\.03\.2026/);
  assert.match(await shown(page.locator(".tabulator-row")), /Bäckerei/);
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 1);
  await page.click('#grid-extra button[aria-label="Filter „Tag“ entfernen"]');
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 2);
  const left = new URL(page.url()).searchParams;
  assert.deepEqual([left.getAll("year"), left.getAll("month"), left.get("datum")], [["2025", "2026"], ["3", "11"], null]);
});

test("a refused amount keeps the old value and says why; the grid is worked with the keyboard", async () => {
  const page = desktop;
  await page.goto(`${backend.url}/buchungen?year=2026`);
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 2);
  const cell = gridRow(page, "Bäckerei").locator('[tabulator-field="betrag"]');
  await cell.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.type("drei Euro");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#grid-message:not([hidden])");
  assert.match(await shown(page.locator("#grid-message")), /Ungültiger Betrag/);
  assert.equal(await shown(cell), "-3,20 €");

  // A tick box says what it selects; the sums follow the selection.
  const box = gridRow(page, "Gehalt").locator("input[type=checkbox]");
  assert.equal(await box.getAttribute("aria-label"), "Auswählen: 01.02.2026 Gehalt");
  await box.check();
  assert.match(await shown(page.locator("#grid-selected-sum")), /2\.000,00 €/);
  await box.uncheck();

  // The grid is one stop of the tab order, not one per cell.
  await page.focus("#grid-quick");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Alle Buchungen auswählen");
  await page.keyboard.press("Tab");
  assert.ok(await page.evaluate(() => document.activeElement.classList.contains("tabulator-cell")), "Tab reaches a cell");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => !!document.activeElement.closest("#booking-grid")), false);
  assert.equal(await page.locator(".tabulator-editing").count(), 0);

  // Arrows move between cells, Enter edits, Escape leaves the old value.
  await gridRow(page, "Bäckerei").locator('[tabulator-field="datum"]').focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("tabulator-field")), "beschreibung");
  await page.keyboard.press("ArrowDown");
  assert.match(await page.evaluate(() => document.activeElement.textContent), /Gehalt/);
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".tabulator-cell.tabulator-editing input");
  await page.keyboard.type("999");
  await page.keyboard.press("Escape");
  assert.equal(await shown(gridRow(page, "Gehalt").locator('[tabulator-field="betrag"]')), "2.000,00 €");
  // An amount typed in German form is taken; the sign chooses the side.
  await gridRow(page, "Bäckerei").locator('[tabulator-field="betrag"]').click();
  await page.keyboard.press("Control+A");
  const saved = page.waitForResponse((answer) => answer.request().method() === "PATCH");
  await page.keyboard.type("-4,10");
  await page.keyboard.press("Enter");
  assert.equal((await saved).status(), 200);
  assert.equal(await shown(gridRow(page, "Bäckerei").locator('[tabulator-field="betrag"]')), "-4,10 €");

  assert.deepEqual(await accessibilityFindings(page), []);
});

test("on a phone the bookings are cards: tap to edit, tick to select", async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await desktop.context().storageState() });
  const page = await context.newPage();
  await page.goto(`${backend.url}/buchungen?year=alle&sort=datum&richtung=desc`);
  await page.waitForSelector(".booking-card");
  assert.equal(await page.locator(".booking-card").count(), 4);
  assert.equal(await page.locator(".tabulator-tableholder").isVisible(), false);
  const card = page.locator(".booking-card", { hasText: "Marktstand" });
  for (const part of ["30.06.2024", "Marktstand", "Sonstiges", "Bar", "-54,37 €"]) assert.ok((await shown(card)).includes(part), part);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `page ${width} px wide`);
  // The further filters are folded away unless one of them is set.
  assert.equal(await page.locator("#g-von").isVisible(), false);
  await page.click("#grid-more");
  assert.equal(await page.locator("#g-von").isVisible(), true);
  await page.goto(`${backend.url}/buchungen?year=alle&betrag_min=50`);
  await page.waitForSelector(".booking-card");
  assert.equal(await shown(page.locator("#grid-more")), "Weniger Filter (aktiv)");
  assert.equal(await page.inputValue("#g-betrag-min"), "50");
  assert.equal(await page.locator(".booking-card").count(), 2);
  await page.goto(`${backend.url}/buchungen?year=alle&sort=datum&richtung=desc`);
  await page.waitForSelector(".booking-card");

  // Without column heads the order is chosen in the form, and kept in the address.
  await page.selectOption("#g-sort", "betrag:asc");
  await page.waitForURL(/sort=betrag&richtung=asc/);
  assert.match(await shown(page.locator(".booking-card").first()), /Marktstand/);

  await card.locator("input[type=checkbox]").check();
  assert.match(await shown(page.locator("#grid-selected")), /1 ausgewählt/);
  await card.locator("input[type=checkbox]").uncheck();
  await screenshot(page, "41-booking-cards-phone");
  assert.deepEqual(await accessibilityFindings(page), []);

  await card.locator(".booking-card-main").click();
  await page.waitForURL(/\/edit\/\d+/);
  await page.fill("#betrag", "60,00");
  await page.click("#edit-form button[type=submit]:not([form])");
  await page.waitForURL(/\/buchungen\?/);
  await page.waitForSelector(".booking-card.row-shown");
  assert.match(await shown(page.locator(".booking-card.row-shown")), /Marktstand.*-60,00 €|-60,00 €.*Marktstand/);
  await context.close();
});

// An ING export of `count` bookings, three a day back from the last day of 2026; the first is
// the one with the amount searched for below.
function largeExport(count) {
  const lines = ["Umsatzanzeige;Datei erstellt am: 31.12.2026 09:12", "", "IBAN;DE12 3456 7890 1234 5678 90", "Kontoname;Girokonto", "Bank;ING", "",
    "Buchung;Wertstellungsdatum;Auftraggeber/Empfänger;Buchungstext;Verwendungszweck;Betrag;Währung"];
  let cents = 0;
  for (let i = 0; i < count; i += 1) {
    const day = new Date(Date.UTC(2026, 11, 31) - Math.floor(i / 3) * 86400000);
    const date = `${String(day.getUTCDate()).padStart(2, "0")}.${String(day.getUTCMonth() + 1).padStart(2, "0")}.${day.getUTCFullYear()}`;
    const amount = i === 0 ? -5437 : -((i % 97) * 100 + 25);
    cents += amount;
    const text = (Math.abs(amount) / 100).toFixed(2).replace(".", ",");
    lines.push(`${date};${date};Laden ${i};Lastschrift;Einkauf ${i};-${text};EUR`);
  }
  return { file: Buffer.from(lines.join("\n") + "\n", "latin1"), cents };
}

test("on a phone the booking come back to is among the cards, also past the first fifty", async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await desktop.context().storageState() });
  const page = await context.newPage();
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", { name: "dezember.csv", mimeType: "text/csv", buffer: largeExport(60).file });
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  const [gehalt] = (await page.evaluate(() => fetch("/api/buchungen?q=Gehalt").then((r) => r.json())));
  await page.goto(`${backend.url}/buchungen?year=2026`);
  await page.waitForSelector(".booking-card");
  assert.equal(await page.locator(".booking-card").count(), 50);
  assert.equal(await page.locator(`.booking-card[data-id="${gehalt.id}"]`).count(), 0);

  await page.goto(`${backend.url}/edit/${gehalt.id}?return_to=${encodeURIComponent("/buchungen?year=2026")}`);
  await page.click("#edit-form button[type=submit]:not([form])");
  await page.waitForURL(/\/buchungen\?year=2026/);
  const card = page.locator(".booking-card.row-shown");
  await card.waitFor();
  assert.match(await shown(card), /Gehalt/);
  assert.ok(await card.isVisible());
  assert.ok(await card.evaluate((element) => { const box = element.getBoundingClientRect(); return box.top >= 0 && box.bottom <= innerHeight; }), "the card is in view");
  await context.close();

  // On a desktop the grid scrolls to its row.
  await desktop.goto(`${backend.url}/edit/${gehalt.id}?return_to=${encodeURIComponent("/buchungen?year=2026")}`);
  await desktop.click("#edit-form button[type=submit]:not([form])");
  await desktop.waitForURL(/\/buchungen\?year=2026/);
  const row = desktop.locator(".tabulator-row.row-shown");
  await row.waitFor();
  await desktop.waitForFunction(() => {
    const box = document.querySelector(".tabulator-row.row-shown").getBoundingClientRect();
    const view = document.querySelector(".tabulator-tableholder").getBoundingClientRect();
    return box.top >= view.top && box.bottom <= view.bottom;
  });
  assert.match(await shown(row), /Gehalt/);
});

test("a large ledger is paged by the server: first rows, sums and search come from there", async () => {
  const { file, cents } = largeExport(2500);
  const page = desktop;
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", { name: "gross.csv", mimeType: "text/csv", buffer: file });
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);

  const firstPage = page.waitForResponse((answer) => answer.url().includes("/api/buchungen?"));
  await page.goto(`${backend.url}/buchungen?year=2026`);
  const answer = await firstPage;
  assert.equal(new URL(answer.url()).searchParams.get("pro_seite"), "100");
  assert.equal((await answer.json()).zeilen.length, 100);
  await page.waitForSelector(".tabulator-row");
  // 2026 holds the bookings of 365 days (three a day) and two entered by hand.
  const inYear = 365 * 3;
  const entered = -410 + 200000;
  let yearCents = entered;
  for (let i = 0; i < inYear; i += 1) yearCents += i === 0 ? -5437 : -((i % 97) * 100 + 25);
  assert.equal(await shown(page.locator("#grid-count")), `${(inYear + 2).toLocaleString("de-DE")} Buchungen`);
  const money = (value) => new Intl.NumberFormat("de-DE", { style: "currency", currency: "EUR" }).format(value / 100);
  assert.equal((await shown(page.locator("#grid-sum"))).replace(/\s+/g, " ").trim(), plain(`Summe: ${money(yearCents)}`));
  assert.match(await page.locator(".tabulator-row").first().textContent(), /Einkauf [012]\b/);
  await screenshot(page, "42-booking-list-paged");

  // The last page, and the search for an amount in its German form.
  await page.click(".tabulator-page[data-page=last]");
  await page.waitForFunction(() => /Seite (\d+) von \1/.test(document.querySelector("#grid-pager-count")?.textContent || ""));
  assert.deepEqual(await accessibilityFindings(page), []);
  // Back from the edit page to the page that holds the booking, not to the first.
  const last = await shown(page.locator("#grid-pager-count"));
  const edited = page.locator(".tabulator-row").first();
  const text = await shown(edited.locator('[tabulator-field="beschreibung"]'));
  await edited.locator("a[data-edit]").click();
  await page.waitForURL(/\/edit\/\d+/);
  await page.fill("#kommentar", "geprüft");
  await page.click("#edit-form button[type=submit]:not([form])");
  await page.waitForURL(/\/buchungen\?/);
  await page.waitForSelector(".tabulator-row.row-shown");
  assert.equal(await shown(page.locator("#grid-pager-count")), last);
  assert.equal(await shown(page.locator(".tabulator-row.row-shown [tabulator-field=\"beschreibung\"]")), text);
  // A bulk action keeps the page.
  await page.locator(".tabulator-row.row-shown input[type=checkbox]").check();
  await page.selectOption("#grid-action", "set_geschaeftlich");
  const reloaded = page.waitForResponse((answer) => answer.url().includes("/api/buchungen?") && answer.url().includes("seite="));
  await page.click("#grid-apply");
  await page.waitForSelector("text=1 Buchung geändert.");
  assert.equal(new URL((await reloaded).url()).searchParams.get("seite"), last.match(/von (\d+)/)[1]);
  await page.waitForFunction((expected) => document.getElementById("grid-pager-count").textContent.replace(/\s+/g, " ") === expected, last);
  await page.goto(`${backend.url}/buchungen?year=alle&q=54%2C37`);
  await page.waitForFunction(() => document.querySelectorAll(".tabulator-row").length === 1);
  assert.match(await shown(page.locator("#grid-count")), /^1 Buchung$/);
  assert.match(await page.locator(".tabulator-row").textContent(), /Einkauf 0\b/);

  // The whole list is still there for the export.
  const all = await page.evaluate(() => fetch("/api/buchungen?year=alle").then((r) => r.json()));
  assert.equal(all.length, 2504);
  assert.equal(all.filter((row) => /Einkauf \d+$/.test(row.beschreibung)).reduce((sum, row) => sum + Math.round(row.betrag * 100), 0), cents);
});
