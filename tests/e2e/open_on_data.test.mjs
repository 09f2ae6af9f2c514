// A household that imports last year's statement: the pages keep their default month and say
// where the bookings are; a filter that hides them says how many; refused forms keep what was
// typed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot } from "./support.mjs";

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

const MONTHS = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"];
const now = new Date();
const month = now.getMonth() + 1;
const year = now.getFullYear();
const last = year - 1;
const mm = String(month).padStart(2, "0");
// The current month of last year: the default period (this month) has none of it.
const STATEMENT = "Buchungstag;Empfänger;Verwendungszweck;Betrag\n" +
  `03.${mm}.${last};Stadtwerke;Abschlag;-80,00\n` +
  `09.${mm}.${last};Kino Zentral;Film;-12,50\n`;

const hint = (page) => page.locator("[data-period-hint]");
const flashTexts = (page) => page.locator("[data-flash-category]").allTextContents().then((texts) => texts.map((t) => t.trim()));

test("setup and login keep the user name after a refusal", async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
  await page.goto(`${backend.url}/setup`);
  await page.fill("#username", "anna");
  await page.fill("#password", "geheim1");
  await page.fill("#password2", "geheim2");
  await page.click("button[type=submit]");
  await page.waitForSelector("text=Die Passwörter stimmen nicht überein.");
  assert.equal(await page.inputValue("#username"), "anna");
  assert.equal(await page.inputValue("#password"), "");
  await page.fill("#password", "geheim1");
  await page.fill("#password2", "geheim1");
  await page.setChecked("#starter_set", false);
  await page.click("button[type=submit]");
  await page.waitForURL(`${backend.url}/`);

  await page.click("a[href='/logout']");
  await page.waitForURL(/\/login/);
  assert.deepEqual(await flashTexts(page), ["Du wurdest abgemeldet."]);
  await page.fill("#username", "anna");
  await page.fill("#password", "falsch");
  await page.click("button[type=submit]");
  await page.waitForSelector("text=Benutzername oder Passwort ist falsch.");
  assert.equal(await page.inputValue("#username"), "anna");
  assert.equal(await page.inputValue("#password"), "");
  await page.fill("#password", "geheim1");
  await page.click("button[type=submit]");
  await page.waitForURL(`${backend.url}/`);
  await page.close();
});

test("an older statement: the pages say where its bookings are and lead there", async () => {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${backend.url}/login`);
  await page.fill("#username", "anna");
  await page.fill("#password", "geheim1");
  await page.click("button[type=submit]");
  await page.waitForURL(`${backend.url}/`);

  // Nothing imported yet: the way to the import.
  await page.goto(`${backend.url}/dashboard`);
  assert.equal(await hint(page).getAttribute("data-period-hint"), "leer");
  assert.equal(await hint(page).getByRole("link", { name: "Kontoauszug importieren" }).getAttribute("href"), "/upload");

  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", { name: "vorjahr.csv", mimeType: "text/csv", buffer: Buffer.from(STATEMENT) });
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);

  // The dashboard keeps the current month and names the latest booking.
  await page.goto(`${backend.url}/dashboard`);
  assert.equal(await hint(page).getAttribute("data-period-hint"), "zeitraum");
  assert.equal(await hint(page).locator("span").textContent(), `Im ${MONTHS[month - 1]} ${year} gibt es keine Buchungen. Letzte Buchung: 09.${mm}.${last}`);
  assert.deepEqual(await hint(page).getByRole("link").allTextContents(), [`zum ${MONTHS[month - 1]} ${last}`, "Alle Jahre"]);
  await screenshot(page, "d1-dashboard-hint");
  await hint(page).getByRole("link", { name: `zum ${MONTHS[month - 1]} ${last}` }).click();
  await page.waitForURL(new RegExp(`/dashboard\\?year=${last}&month=${month}$`));
  assert.equal(await hint(page).count(), 0);
  assert.match(await page.textContent("[data-kpi=count]"), /^\s*2\s/);
  await page.reload();
  assert.match(await page.textContent("[data-kpi=count]"), /^\s*2\s/);

  // "Alle Jahre" shows every booking, and the year select says so.
  await page.goto(`${backend.url}/dashboard`);
  await hint(page).getByRole("link", { name: "Alle Jahre" }).click();
  await page.waitForURL(/year=alle/);
  assert.match(await page.textContent("[data-kpi=count]"), /^\s*2\s/);
  assert.equal(await page.inputValue("#f-year"), "alle");

  // A filter that hides the month's bookings says how many, and its section shows it is active.
  await page.goto(`${backend.url}/dashboard?year=${last}&month=${month}&betrag_min=500`);
  assert.equal(await hint(page).getAttribute("data-period-hint"), "gefiltert");
  assert.match(await hint(page).textContent(), new RegExp(`Der Filter blendet 2 Buchungen im ${MONTHS[month - 1]} ${last} aus\\.`));
  assert.equal(await page.locator("details.filter-more").getAttribute("open"), "");
  assert.match(await page.textContent("details.filter-more summary"), /1 aktiv/);
  await hint(page).getByRole("link", { name: "Filter zurücksetzen" }).click();
  await page.waitForURL(new RegExp(`/dashboard\\?year=${last}&month=${month}$`));
  assert.equal(await hint(page).count(), 0);

  // The other pages of a period say the same and lead to the same month.
  const otherMonth = month === 12 ? 11 : month + 1;
  for (const path of ["/analysis", "/budget", "/kalender", `/charts?year=${last}&month=${otherMonth}`]) {
    await page.goto(`${backend.url}${path}`);
    const link = hint(page).getByRole("link", { name: `zum ${MONTHS[month - 1]} ${last}` });
    const target = new URL(await link.getAttribute("href"), backend.url);
    assert.equal(target.pathname, path.split("?")[0], path);
    assert.equal(target.searchParams.get("year"), String(last), path);
    assert.equal(target.searchParams.get("month"), String(month), path);
  }
  // The calendar opened on that month shows its bookings and keeps it over a reload.
  await page.goto(`${backend.url}/kalender`);
  await hint(page).getByRole("link", { name: `zum ${MONTHS[month - 1]} ${last}` }).click();
  await page.waitForFunction(() => document.querySelector("#cal-out").textContent.includes("92,50"));
  assert.equal(await hint(page).count(), 0);
  await page.selectOption("#f-month", String(month === 12 ? 11 : month + 1));
  await page.click("label[for=heat-haben]");
  await page.waitForFunction(() => /wert=haben/.test(location.search));
  await page.reload();
  assert.equal(await page.isChecked("#heat-haben"), true);
  assert.equal(await page.inputValue("#f-month"), String(month === 12 ? 11 : month + 1));
  assert.equal(await page.inputValue("#f-year"), String(last));

  // The budget's whole year survives a reload too.
  await page.goto(`${backend.url}/budget?year=${last}&month=${month}`);
  await page.selectOption("#f-month", "");
  await page.waitForFunction(() => /month=0/.test(location.search));
  await page.reload();
  assert.equal(await page.inputValue("#f-month"), "");

  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const small = await phone.newPage();
  await small.goto(`${backend.url}/login`);
  await small.fill("#username", "anna");
  await small.fill("#password", "geheim1");
  await small.click("button[type=submit]");
  await small.waitForURL(`${backend.url}/`);
  await small.goto(`${backend.url}/dashboard`);
  assert.equal(await hint(small).getAttribute("data-period-hint"), "zeitraum");
  await screenshot(small, "d2-dashboard-hint-phone");
  await phone.close();
  await context.close();
});

test("a refused entry keeps what was typed and marks the wrong field", async () => {
  const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
  await page.goto(`${backend.url}/login`);
  await page.fill("#username", "anna");
  await page.fill("#password", "geheim1");
  await page.click("button[type=submit]");
  await page.waitForURL(`${backend.url}/`);

  await page.click("label[for=typ-ein]");
  await page.fill("#datum", `${last}-${mm}-15`);
  await page.fill("#beschreibung", "Flohmarkt");
  await page.selectOption("#kategorie", "Sonstiges");
  await page.selectOption("#konto", "Bar");
  await page.fill("#kategorie2", "Trödel");
  await page.setInputFiles("#beleg_file", { name: "quittung.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4\n") });

  // Marked while typed, and the form is not sent as it is.
  await page.fill("#betrag", "zwölf");
  assert.match(await page.getAttribute("#betrag", "class"), /is-invalid/);
  assert.match(await page.textContent("#betrag-fehler"), /Ungültiger Betrag/);
  await page.click("#entry-form button[type=submit]");
  assert.equal(new URL(page.url()).pathname, "/");
  assert.equal(await page.evaluate(() => document.activeElement.id), "betrag");
  await page.fill("#betrag", "12,50");
  assert.doesNotMatch(await page.getAttribute("#betrag", "class"), /is-invalid/);

  // Sent anyway (the script bypassed), the server refuses it and shows the form as it was.
  await page.fill("#betrag", "zwölf");
  await Promise.all([page.waitForNavigation(), page.evaluate(() => document.getElementById("entry-form").submit())]);
  assert.deepEqual(await flashTexts(page), ["Fehler: Ungültiger Betrag: 'zwölf'"]);
  assert.equal(await page.inputValue("#betrag"), "zwölf");
  assert.match(await page.getAttribute("#betrag", "class"), /is-invalid/);
  assert.equal(await page.textContent("#betrag-fehler"), "Ungültiger Betrag: 'zwölf'");
  assert.equal(await page.inputValue("#datum"), `${last}-${mm}-15`);
  assert.equal(await page.inputValue("#beschreibung"), "Flohmarkt");
  assert.equal(await page.inputValue("#kategorie"), "Sonstiges");
  assert.equal(await page.inputValue("#konto"), "Bar");
  assert.equal(await page.inputValue("#kategorie2"), "Trödel");
  assert.equal(await page.isChecked("#typ-ein"), true);
  assert.match(await page.textContent("#beleg-hinweis"), /„quittung\.pdf“ wurde nicht gespeichert – bitte wähle ihn erneut aus/);
  await screenshot(page, "d3-entry-refused");

  await page.fill("#betrag", "12,50");
  await page.setInputFiles("#beleg_file", { name: "quittung.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4\n") });
  await page.click("#entry-form button[type=submit]");
  await page.waitForURL(`${backend.url}/`);
  assert.deepEqual(await flashTexts(page), ["Buchung mit Beleg gespeichert."]);
  assert.equal(await page.inputValue("#betrag"), "");
  await page.close();
});
