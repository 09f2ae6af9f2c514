// Contracts found in an uploaded bank statement: the page Verträge with its totals and flags,
// renaming, hiding and a contract's bookings; the dashboard's card Fixkosten; desktop and phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startBackend, launchBrowser, screenshot, setupFirstUser } from "./support.mjs";

let backend;
let browser;
let work;

// The day `day` of the month `back` months before this one, as YYYY-MM-DD.
function monthsAgo(back, day) {
  const now = new Date();
  const date = new Date(now.getFullYear(), now.getMonth() - back, day);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
}

function entry(n, { datum, betrag, credit = false, name, iban = "", creditor = "", mandate = "", text }) {
  const party = credit
    ? `<Dbtr><Pty><Nm>${name}</Nm></Pty></Dbtr>${iban ? `<DbtrAcct><Id><IBAN>${iban}</IBAN></Id></DbtrAcct>` : ""}`
    : `<Cdtr><Pty><Nm>${name}</Nm>${creditor ? `<Id><PrvtId><Othr><Id>${creditor}</Id></Othr></PrvtId></Id>` : ""}</Pty></Cdtr>`;
  return `<Ntry><Amt Ccy="EUR">${betrag.toFixed(2)}</Amt><CdtDbtInd>${credit ? "CRDT" : "DBIT"}</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts>` +
    `<BookgDt><Dt>${datum}</Dt></BookgDt><AcctSvcrRef>R${n}</AcctSvcrRef><NtryDtls><TxDtls><Refs><EndToEndId>E${n}</EndToEndId>` +
    `${mandate ? `<MndtId>${mandate}</MndtId>` : ""}</Refs><RltdPties>${party}</RltdPties><RmtInf><Ustrd>${text}</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>`;
}

// Fourteen months of a household's statement: energy, streaming with a price change, the
// broadcasting fee, a gym that ended, the salary, and shopping on irregular days.
function statement() {
  const entries = [];
  let n = 0;
  for (let back = 14; back >= 1; back--) {
    entries.push(entry(n++, { datum: monthsAgo(back, 10), betrag: 85, name: "Stadtwerke", creditor: "DE98ZZZ09999999999", mandate: "STROM-1", text: "Abschlag Strom" }));
    entries.push(entry(n++, { datum: monthsAgo(back, 5), betrag: back > 4 ? 12.99 : 13.99, name: "Streamingdienst", creditor: "NL12ZZZ123456780000", mandate: "ABO-7", text: "Abo" }));
    if (back % 3 === 0) entries.push(entry(n++, { datum: monthsAgo(back, 15), betrag: 55.08, name: "Rundfunk ARD ZDF", creditor: "DE35ZZZ00000000001", mandate: "RB-1", text: "Rundfunkbeitrag" }));
    if (back >= 8) entries.push(entry(n++, { datum: monthsAgo(back, 1), betrag: 29.9, name: "FitX", creditor: "DE11ZZZ00000011111", mandate: "FIT-42", text: "Mitgliedsbeitrag" }));
    entries.push(entry(n++, { datum: monthsAgo(back, 27), betrag: 2800, credit: true, name: "Arbeitgeber GmbH", iban: "DE44300500000001234567", text: "Gehalt" }));
    for (const day of [2, 9, 13, 21]) entries.push(entry(n++, { datum: monthsAgo(back, day + (back % 3)), betrag: 7 + ((back * day) % 90), name: "REWE Markt", text: "Kartenzahlung" }));
  }
  return `<?xml version="1.0" encoding="UTF-8"?><Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"><BkToCstmrStmt><Stmt><Id>S1</Id>` +
    `<Acct><Id><IBAN>DE02120300000000202051</IBAN></Id></Acct>${entries.join("")}</Stmt></BkToCstmrStmt></Document>`;
}

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), "zentavo-vertraege-"));
  writeFileSync(join(work, "auszug.xml"), statement());
});

after(async () => {
  await browser?.close();
  await backend?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const contract = (page, name) => page.locator(".vertrag", { has: page.locator(".vertrag-name", { hasText: name }) });

test("contracts from an uploaded statement: page, choices, bookings and the dashboard card", async () => {
  const page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  await page.goto(`${backend.url}/upload`);
  await page.setInputFiles("#csv_file", join(work, "auszug.xml"));
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/);

  await page.click("#sidebar a[href='/vertraege']");
  await page.waitForSelector(".vertrag");
  const names = (await page.locator(".vertrag-name").allTextContents()).map((t) => t.trim()).sort();
  assert.deepEqual(names, ["Arbeitgeber GmbH", "Rundfunk ARD ZDF", "Stadtwerke", "Streamingdienst"]);  // the ended gym waits behind the filter
  assert.match(await contract(page, "Streamingdienst").locator("[data-flag=preisaenderung]").textContent(), /12,99 → 13,99 € \(\+7,70 %\)/);
  assert.match(await page.locator("#v-monat").textContent(), /117,35\s€/);  // 85 + 13,99 + 55,08 / 3
  await screenshot(page, "70-vertraege");

  await page.selectOption("#v-status", "beendet");
  await page.waitForSelector(".vertrag[data-status=beendet]");
  assert.equal(await contract(page, "FitX").locator("[data-flag=beendet]").count(), 1);
  await page.selectOption("#v-status", "");

  // Opening a contract shows its bookings and the choices.
  const strom = contract(page, "Stadtwerke");
  await strom.locator(".vertrag-name").click();
  await page.waitForSelector(".vertrag-details:not([hidden]) tbody tr");
  assert.equal(await strom.locator(".vertrag-buchungen tbody tr").count(), 14);
  await screenshot(page, "71-vertraege-buchungen");
  await strom.locator(".vertrag-name-form input").fill("Strom");
  await strom.getByRole("button", { name: "Umbenennen" }).click();
  await page.waitForSelector(".vertrag-name:text-is('Strom')");

  await contract(page, "Rundfunk").locator(".vertrag-name").click();
  await contract(page, "Rundfunk").getByRole("button", { name: /ausblenden/ }).click();
  await page.waitForFunction(() => ![...document.querySelectorAll(".vertrag-name")].some((n) => n.textContent.includes("Rundfunk")));
  await page.selectOption("#v-status", "ausgeblendet");
  await page.waitForSelector(".vertrag-name:text-is('Rundfunk ARD ZDF')");

  await page.click("#sidebar a[href='/dashboard']");
  const card = page.locator("#fixkosten-card");
  await card.waitFor();
  assert.match(await card.textContent(), /Strom/);
  assert.match(await card.textContent(), /Ende /);
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, "72-dashboard-fixkosten");
});

test("the contracts page fits a phone", async () => {
  const page = await (await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true })).newPage();
  await page.goto(`${backend.url}/login`);
  await page.fill("#username", "anna");
  await page.fill("#password", "geheim1");
  await page.click("button[type=submit]");
  await page.waitForURL(`${backend.url}/`);
  await page.goto(`${backend.url}/vertraege`);
  await page.waitForSelector(".vertrag");
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1), "no sideways scrolling");
  await screenshot(page, "73-vertraege-telefon");
  await page.goto(`${backend.url}/dashboard`);
  await page.locator("#fixkosten-card").waitFor();
  await page.locator("#fixkosten-card").scrollIntoViewIfNeeded();
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1), "no sideways scrolling");
  await screenshot(page, "74-dashboard-telefon");
});
