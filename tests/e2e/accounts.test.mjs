// Two own accounts: their statements uploaded, the accounts named, their balances on the
// dashboard, the transfer between them marked as a pair and left out of income and spending.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot, setupFirstUser } from "./support.mjs";

const GIRO = "DE02120300000000202051";
const TAGESGELD = "DE89370400440532013000";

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

// A camt.053 statement of `iban`: opening balance, then bookings [date, signed amount, other party, its IBAN, purpose].
function statement(iban, opening, bookings) {
  const closing = bookings.reduce((sum, [, amount]) => sum + amount, opening);
  const balance = (code, amount) =>
    `<Bal><Tp><CdOrPrtry><Cd>${code}</Cd></CdOrPrtry></Tp><Amt Ccy="EUR">${Math.abs(amount).toFixed(2)}</Amt>` +
    `<CdtDbtInd>${amount < 0 ? "DBIT" : "CRDT"}</CdtDbtInd><Dt><Dt>2025-03-31</Dt></Dt></Bal>`;
  const entries = bookings.map(([date, amount, name, otherIban, purpose], i) => {
    const party = amount < 0 ? "Cdtr" : "Dbtr";
    return `<Ntry><Amt Ccy="EUR">${Math.abs(amount).toFixed(2)}</Amt><CdtDbtInd>${amount < 0 ? "DBIT" : "CRDT"}</CdtDbtInd><Sts>BOOK</Sts>` +
      `<BookgDt><Dt>${date}</Dt></BookgDt><ValDt><Dt>${date}</Dt></ValDt><AcctSvcrRef>${iban}-${i}</AcctSvcrRef>` +
      `<NtryDtls><TxDtls><RltdPties><${party}><Nm>${name}</Nm></${party}><${party}Acct><Id><IBAN>${otherIban}</IBAN></Id></${party}Acct></RltdPties>` +
      `<RmtInf><Ustrd>${purpose}</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>`;
  });
  return `<?xml version="1.0" encoding="UTF-8"?>\n<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"><BkToCstmrStmt>` +
    `<GrpHdr><MsgId>M-${iban}</MsgId></GrpHdr><Stmt><Id>S-${iban}</Id><Acct><Id><IBAN>${iban}</IBAN></Id><Ccy>EUR</Ccy></Acct>` +
    `${balance("OPBD", opening)}${balance("CLBD", closing)}${entries.join("")}</Stmt></BkToCstmrStmt></Document>\n`;
}

async function upload(page, name, content) {
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", { name, mimeType: "application/xml", buffer: Buffer.from(content) });
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);
  return page.locator("[data-file-line]").evaluateAll((items) => items.map((item) => item.getAttribute("data-line-text")));
}

async function nameAccount(page, iban, name) {
  await page.goto(`${backend.url}/settings?tab=konten`);
  await page.locator("#konten-table tr.view-row", { hasText: iban }).locator("[data-edit-inline]").click();
  const editor = page.locator("#konten-table tr.edit-row:not([hidden])");
  await editor.locator('input[name="name"]').fill(name);
  await editor.locator("button[type=submit]").click();
  await page.waitForURL(/tab=konten/);
}

const kpi = (page, name) => page.locator(`[data-kpi="${name}"]`).textContent().then((text) => text.trim());

test("two own accounts: named, with balances, the transfer between them a marked pair outside income and spending", async () => {
  const page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1", { starterSet: true });

  const giro = await upload(page, "giro.xml", statement(GIRO, 1000, [
    ["2025-03-01", 2500, "Arbeitgeber GmbH", "DE12500105170648489890", "Lohn Maerz"],
    ["2025-03-14", -300, "Anna Muster", TAGESGELD, "Sparrate"],
    ["2025-03-20", -80, "Stadtwerke", "DE12500105170648489890", "Abschlag Strom"],
  ]));
  assert.match(giro[0], /3 importiert/);
  const tagesgeld = await upload(page, "tagesgeld.xml", statement(TAGESGELD, 5000, [["2025-03-16", 300, "Anna Muster", GIRO, "Sparrate"]]));
  assert.match(tagesgeld[0], /1 importiert/);

  await nameAccount(page, GIRO, "ING Giro");
  await nameAccount(page, TAGESGELD, "Tagesgeld");
  assert.deepEqual(await page.locator("#konten-table tr.view-row td.fw-semibold").allTextContents(), ["ING Giro", "Tagesgeld"]);
  await screenshot(page, "80-konten-benannt");

  // The accounts with their balances (the statements' opening balances included).
  await page.goto(`${backend.url}/dashboard?year=2025&month=3`);
  const balances = await page.locator("#konten-salden tbody tr").evaluateAll((rows) =>
    rows.map((row) => [row.cells[0].textContent.trim(), row.querySelector("[data-saldo]").textContent.trim()]));
  assert.deepEqual(balances, [[`ING Giro ${GIRO}`, "3.120,00 €"], [`Tagesgeld ${TAGESGELD}`, "5.300,00 €"]]);
  assert.equal((await page.locator("[data-konten-summe]").textContent()).trim(), "8.420,00 €");

  // Income and spending without the transfer; the list leaves it out too.
  assert.equal(await kpi(page, "haben"), "2.500,00 €");
  assert.equal(await kpi(page, "soll"), "80,00 €");
  assert.equal(await page.locator(".booking-transfer").count(), 0);
  await screenshot(page, "81-dashboard-ohne-umbuchungen");

  // Included on request: both legs marked, each naming the other.
  await page.check("#f-umbuchungen");
  await page.click(".filter-card button[type=submit]");
  await page.waitForURL(/umbuchungen=1/);
  assert.equal(await kpi(page, "haben"), "2.800,00 €");
  assert.equal(await kpi(page, "soll"), "380,00 €");
  assert.equal(await page.locator(".booking-transfer").count(), 2);
  assert.deepEqual((await page.locator(".booking-transfer-pair").allTextContents()).map((text) => text.trim()),
    ["↔ ING Giro, 14.03.2025", "↔ Tagesgeld, 16.03.2025"]);
  await screenshot(page, "82-dashboard-mit-umbuchungen");

  // The named account filters its bookings; its name is shown in the list.
  await page.selectOption("#f-konto", { label: `ING Giro (${GIRO})` });
  await page.click(".filter-card button[type=submit]");
  await page.waitForURL(/konto=/);
  assert.match(await page.locator("h2", { hasText: "Buchungen" }).first().textContent(), /\(3\)/);
  assert.deepEqual([...new Set(await page.locator("table td[title]").allTextContents())].map((t) => t.trim()), ["ING Giro"]);

  // The grid marks the transfer and shows the account's name.
  await page.goto(`${backend.url}/buchungen?year=2025`);
  await page.waitForSelector(".tabulator-row");
  const transfer = page.locator(".tabulator-row", { hasText: "Sparrate" }).first();
  assert.match(await transfer.locator('.tabulator-cell[tabulator-field="konto_name"]').textContent(), /Umbuchung/);
  await screenshot(page, "83-grid-umbuchung");
});
