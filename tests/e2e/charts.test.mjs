// Charts people can trust: a month axis over two years names each year's month apart, a bar,
// a calendar day and a table row open exactly their bookings, and the analysis keeps its
// filters and its comparison year in one form; screenshots at desktop and phone size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot, setupFirstUser, enterBooking, pageApi } from "./support.mjs";

let backend;
let browser;
let page;

const bookings = [
  { datum: "2024-01-10", betrag: "100", beschreibung: "Markt Januar 2024", kategorie: "Lebensmittel" },
  { datum: "2025-01-12", betrag: "40", beschreibung: "Markt Januar 2025", kategorie: "Lebensmittel" },
  { datum: "2025-01-20", betrag: "30", beschreibung: "Kino Januar", kategorie: "Freizeit" },
  { datum: "2025-02-03", betrag: "25", beschreibung: "Kino Februar", kategorie: "Freizeit" },
  { datum: "2025-01-28", betrag: "2.000", beschreibung: "Gehalt Januar", kategorie: "Einkommen", einnahme: true },
];

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1", { starterSet: true });
  for (const booking of bookings) await enterBooking(page, backend.url, booking);
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

// The drawn chart of a canvas, as Chart.js holds it: labels, the values of each dataset, the
// lowest value of the amount axis.
function chartOf(selector) {
  return page.evaluate((css) => {
    const chart = Chart.getChart(document.querySelector(css));
    return {
      labels: chart.data.labels,
      sets: chart.data.datasets.map((set) => ({ label: set.label, data: set.data })),
      min: chart.scales.y ? chart.scales.y.min : null,
    };
  }, selector);
}

// A screenshot of the charts as drawn, not halfway through their animation.
async function shot(name) {
  await page.evaluate(() => typeof Chart !== "undefined" && Object.values(Chart.instances).forEach((chart) => { chart.config.options.animation = false; chart.update("none"); }));
  await screenshot(page, name);
}

// Clicks the `index`th bar of the `dataset`th series of a chart where it is drawn.
async function clickBar(selector, dataset, index) {
  const position = await page.evaluate(
    ({ css, dataset, index }) => {
      const bar = Chart.getChart(document.querySelector(css)).getDatasetMeta(dataset).data[index];
      return { x: bar.x, y: (bar.y + bar.base) / 2 };
    },
    { css: selector, dataset, index },
  );
  await page.locator(selector).click({ position });
}

// The booking list's address that `click` follows, and what the list's own query gives for it.
async function landedList(click) {
  const [request] = await Promise.all([page.waitForRequest((r) => r.isNavigationRequest() && /\/buchungen\?/.test(r.url())), click()]);
  await page.waitForURL(/\/buchungen/);
  const search = new URL(request.url()).search;
  const answer = await pageApi(page, "GET", `/api/buchungen${search}`);
  assert.equal(answer.status, 200);
  // The list keeps the filter it was opened with and shows as many bookings as it selects.
  const kept = new URL(page.url()).searchParams;
  for (const [name, value] of new URLSearchParams(search)) assert.ok(kept.getAll(name).includes(value), `${name}=${value} fehlt in ${page.url()}`);
  const shown = answer.data.length === 1 ? "1 Buchung" : `${answer.data.length} Buchungen`;
  await page.waitForFunction((text) => document.getElementById("grid-count")?.textContent === text, shown, { timeout: 5000 }).catch(async (e) => {
    throw new Error(`${page.url()}: ${await page.locator("#grid-count").textContent()} statt ${shown}`);
  });
  return { search: decodeURIComponent(search), texts: answer.data.map((row) => row.beschreibung).sort() };
}

test("a month axis over two years names each month with its year and never adds two years' months", async () => {
  await page.goto(`${backend.url}/charts?source=monat&year=2024&year=2025&metric=soll`);
  await page.waitForFunction(() => document.querySelectorAll("#chart-table tr td a").length > 0);
  const chart = await chartOf("#custom-chart");
  const cases = [
    ["Jan 2024", 100],
    ["Feb 2024", 0],
    ["Dez 2024", 0],
    ["Jan 2025", 70],
    ["Feb 2025", 25],
  ];
  for (const [label, value] of cases) {
    const index = chart.labels.indexOf(label);
    assert.ok(index >= 0, `${label} in ${chart.labels.join(", ")}`);
    assert.equal(chart.sets[0].data[index], value, label);
  }
  assert.equal(chart.labels.length, 14);  // January 2024 to February 2025, every month once
  assert.equal(chart.min, 0);
  assert.match(await page.locator("#chart-title").textContent(), /Ausgaben je Monat/);
  await shot("70-charts-months");

  await page.goto(`${backend.url}/dashboard?year=2025&month=1&month=2`);
  const net = await chartOf("#chart-timeseries");
  assert.deepEqual(net.labels, ["Jan 2025", "Feb 2025"]);
  assert.deepEqual(net.sets[0].data, [1930, -25]);
  assert.equal(net.min < 0, true);  // a loss is drawn below the zero line
  assert.equal(await page.locator("h2", { hasText: "Überschuss je Monat" }).count(), 1);
  await shot("71-dashboard-net");
});

test("a bar, a calendar day and a table row open exactly the bookings behind them", async () => {
  const cases = [
    {
      open: "/charts?source=kategorie&year=2025",
      click: async () => {
        const chart = await chartOf("#custom-chart");
        await clickBar("#custom-chart", 0, chart.labels.indexOf("Freizeit"));
      },
      search: "?year=2025&kategorie=Freizeit",
      texts: ["Kino Februar", "Kino Januar"],
    },
    {
      open: "/charts?source=monat&year=2024&year=2025",
      click: async () => {
        const chart = await chartOf("#custom-chart");
        await clickBar("#custom-chart", 0, chart.labels.indexOf("Jan 2025"));
      },
      search: "?year=2025&month=1",
      texts: ["Gehalt Januar", "Kino Januar", "Markt Januar 2025"],
    },
    {
      open: "/dashboard?year=2025&month=1",
      click: () => clickBar("#chart-timeseries", 0, 0),
      search: "?year=2025&month=1",
      texts: ["Gehalt Januar", "Kino Januar", "Markt Januar 2025"],
    },
    {
      open: "/kalender?year=2025&month=1",
      click: () => page.click('a.cal-day[data-date="2025-01-20"]'),
      search: "?datum=2025-01-20",
      texts: ["Kino Januar"],
    },
    {
      open: "/analysis?year=2025&month=1&month=2",
      click: () => page.click('#analysis-categories a:text-is("Lebensmittel")'),
      search: "?year=2025&month=1&month=2&kategorie=Lebensmittel",
      texts: ["Markt Januar 2025"],
    },
    {
      open: "/analysis?year=2025&month=1&month=2&compare_year=2024",
      click: () => clickBar("#chart-analysis-months", 3, 0),  // spending of January 2024
      search: "?year=2024&month=1",
      texts: ["Markt Januar 2024"],
    },
    {
      open: "/berichte",
      click: async () => {
        await page.selectOption("#f-year", "2024");
        await page.locator("#pivot-table tbody tr", { hasText: "Lebensmittel" }).locator("a.pivot-link").first().click();
      },
      search: "?year=2024&month=1&kategorie=Lebensmittel",
      texts: ["Markt Januar 2024"],
    },
  ];
  for (const each of cases) {
    await page.goto(`${backend.url}${each.open}`);
    await page.waitForLoadState("networkidle");
    const landed = await landedList(each.click);
    assert.equal(landed.search, each.search, each.open);
    assert.deepEqual(landed.texts, each.texts, each.open);
  }
});

test("the analysis keeps category and comparison year together and draws both years", async () => {
  await page.goto(`${backend.url}/analysis?year=2025&month=1`);
  await page.selectOption("#f-kat", "Lebensmittel");
  await page.selectOption("#f-compare", "2024");
  await Promise.all([page.waitForNavigation(), page.click("form.filter-card button[type=submit]")]);
  const address = new URL(page.url()).searchParams;
  assert.equal(address.get("kategorie_filter"), "Lebensmittel");
  assert.equal(address.get("compare_year"), "2024");

  // Another month keeps both.
  await page.click("label[for=f-m2]");
  await Promise.all([page.waitForNavigation(), page.click("form.filter-card button[type=submit]")]);
  assert.equal(await page.locator("#f-kat").inputValue(), "Lebensmittel");
  assert.equal(await page.locator("#f-compare").inputValue(), "2024");
  assert.deepEqual(new URL(page.url()).searchParams.getAll("month"), ["1", "2"]);

  // 40 € against 100 € a year before: a share of a real base.
  assert.match(await page.locator('[data-change="soll"]').textContent(), /2024: 100,00 € · −60,0 %/);
  const chart = await chartOf("#chart-analysis-months");
  assert.deepEqual(chart.sets.map((set) => set.label), ["Einnahmen 2025", "Ausgaben 2025", "Einnahmen 2024", "Ausgaben 2024"]);
  assert.deepEqual(chart.labels, ["Januar"]);
  assert.deepEqual(chart.sets[3].data, [100]);
  await shot("72-analysis-compare");

  // From a year with no income at all, the income change is "neu", no percentage.
  await page.goto(`${backend.url}/analysis?year=2025&month=1&compare_year=2024`);
  assert.match(await page.locator('[data-change="haben"]').textContent(), /· neu$/);
  // A category the comparison year did not have shows no figure for that year.
  const freizeit = page.locator("#analysis-categories tbody tr", { hasText: "Freizeit" });
  assert.equal((await freizeit.locator("td").last().textContent()).trim(), "–");
  const lebensmittel = page.locator("#analysis-categories tbody tr", { hasText: "Lebensmittel" });
  assert.equal((await lebensmittel.locator("td").last().textContent()).trim(), "100,00 €");
});

test("a category has one colour on the analysis, the charts and the budget; screenshots on a phone", async () => {
  await page.goto(`${backend.url}/analysis?year=2025&month=1&month=2`);
  const onAnalysis = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById("chart-analysis-categories"));
    const result = {};
    chart.data.labels.forEach((label, i) => (result[label] = chart.data.datasets[0].backgroundColor[i]));
    return result;
  });
  await page.goto(`${backend.url}/charts?source=kategorie&year=2025&type=doughnut`);
  await page.waitForFunction(() => document.querySelectorAll("#chart-table tr td a").length > 0);
  const onCharts = await page.evaluate(() => {
    const chart = Chart.getChart(document.getElementById("custom-chart"));
    const result = {};
    chart.data.labels.forEach((label, i) => (result[label] = chart.data.datasets[0].backgroundColor[i]));
    return result;
  });
  await page.goto(`${backend.url}/budget?year=2025&month=1`);
  const onBudget = {};
  for (const name of ["Lebensmittel", "Freizeit"]) {
    onBudget[name] = await page.locator(`.budget-line[data-budget-row="${name}"] .category-swatch`).getAttribute("data-colour");
  }
  for (const name of ["Lebensmittel", "Freizeit"]) {
    assert.equal(onCharts[name], onAnalysis[name], name);
    assert.equal(onBudget[name], onAnalysis[name], name);
  }
  assert.notEqual(onCharts.Lebensmittel, onCharts.Freizeit);
  // Every category of the owner (the starter set's 22) has a colour of its own.
  const owned = await page.evaluate(() => {
    const names = JSON.parse(document.getElementById("category-colours").textContent);
    return { names: names.length, colours: new Set(names.map((name) => zentavoColours.forCategory(name))).size };
  });
  assert.ok(owned.names >= 20);
  assert.equal(owned.colours, owned.names);

  await page.setViewportSize({ width: 390, height: 844 });
  for (const [path, name] of [["/charts?source=tag&year=2024&year=2025", "73-charts-tag-phone"], ["/analysis?year=2025&month=1&compare_year=2024", "74-analysis-phone"], ["/kalender?year=2025&month=1", "75-calendar-phone"]]) {
    await page.goto(`${backend.url}${path}`);
    await page.waitForLoadState("networkidle");
    await shot(name);
  }
  await page.setViewportSize({ width: 1366, height: 900 });
});
