// The calendar: one month as a grid of days with income and spending, and the whole year as a
// heat map of daily values; a click on a day of the heat map opens its month, a day of the month
// with bookings opens them in the booking list.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var grid = document.getElementById("cal-grid");
  if (!grid || !api) return;
  var yearSelect = document.getElementById("f-year");
  var monthSelect = document.getElementById("f-month");
  var kontoSelect = document.getElementById("f-konto");
  var heat = document.getElementById("heat-map");
  var message = document.getElementById("cal-message");
  var WEEKDAYS = ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"];
  var shownHeatYear = null;
  var opening = true;

  api.fillYears(yearSelect, Array.prototype.map.call(yearSelect.options, function (o) { return o.value; }), yearSelect.getAttribute("data-value"));
  kontoSelect.value = kontoSelect.getAttribute("data-value") || "";

  function germanDate(iso) { var p = iso.split("-"); return p[2] + "." + p[1] + "." + p[0]; }
  function metric() { return document.querySelector("input[name=heat-metric]:checked").value; }
  // The heat map's value comes from the address too, so a reload shows the same.
  var askedMetric = document.querySelector('input[name=heat-metric][value="' + new URLSearchParams(location.search).get("wert") + '"]');
  if (askedMetric) askedMetric.checked = true;

  function renderMonth(data) {
    document.getElementById("cal-title").textContent = api.MONTH_NAMES[data.month - 1] + " " + data.year;
    document.getElementById("cal-in").textContent = api.money(data.einnahmen);
    document.getElementById("cal-out").textContent = api.money(data.ausgaben);
    var sum = document.getElementById("cal-sum");
    sum.textContent = api.money(data.gesamt);
    sum.className = data.gesamt < 0 ? "text-danger" : "text-success";
    var most = data.days.reduce(function (m, d) { return Math.max(m, d.ausgaben); }, 0);
    var cells = WEEKDAYS.map(function (name) { return '<div class="cal-head">' + name + "</div>"; });
    for (var i = 0; i < data.first_weekday; i++) cells.push('<div class="cal-day cal-pad" aria-hidden="true"></div>');
    data.days.forEach(function (day) {
      var level = most > 0 && day.ausgaben > 0 ? Math.min(4, Math.ceil(day.ausgaben / most * 4)) : 0;
      var title = germanDate(day.date) + ": Einnahmen " + api.money(day.einnahmen) + ", Ausgaben " + api.money(day.ausgaben);
      var booked = day.einnahmen || day.ausgaben;
      var tag = booked ? "a" : "div";
      var link = booked ? ' href="/buchungen?' + api.query({ datum: day.date, konto: kontoSelect.value }) + '"' : "";
      cells.push("<" + tag + ' class="cal-day spend-' + level + '" data-date="' + day.date + '" title="' + title + '"' + link + ">" +
        '<span class="cal-num">' + day.tag + "</span>" +
        (day.einnahmen ? '<span class="cal-in"><span class="d-none d-md-inline">+' + api.money(day.einnahmen) + '</span><span class="d-md-none">+' + api.compact(day.einnahmen) + "</span></span>" : "") +
        (day.ausgaben ? '<span class="cal-out"><span class="d-none d-md-inline">−' + api.money(day.ausgaben) + '</span><span class="d-md-none">−' + api.compact(day.ausgaben) + "</span></span>" : "") +
        "</" + tag + ">");
    });
    grid.innerHTML = cells.join("");
  }

  function renderHeat(data) {
    document.getElementById("heat-year").textContent = data.year;
    var chosen = metric();
    var names = { soll: "Ausgaben", haben: "Einnahmen", saldo: "Saldo" };
    document.getElementById("heat-max").textContent = "höchster Tag " + api.money(data.max);
    var months = [];
    data.days.forEach(function (day) {
      var m = Number(day.date.slice(5, 7));
      if (!months[m - 1]) months[m - 1] = [];
      months[m - 1].push(day);
    });
    heat.innerHTML = months.map(function (days, index) {
      var first = (new Date(Date.UTC(data.year, index, 1)).getUTCDay() + 6) % 7;
      var cells = [];
      for (var i = 0; i < first; i++) cells.push('<span class="heat-cell pad"></span>');
      days.forEach(function (day) {
        var level = 0;
        if (data.max > 0 && day.value > 0) level = Math.min(4, Math.ceil(day.value / data.max * 4));
        var negative = chosen === "saldo" && day.value < 0 ? " neg" : "";
        cells.push('<button type="button" class="heat-cell l' + level + negative + '" data-date="' + day.date + '" title="' + germanDate(day.date) + ": " +
          names[chosen] + " " + api.money(day.value) + " · " + day.count + (day.count === 1 ? " Buchung" : " Buchungen") + '" aria-label="' +
          germanDate(day.date) + '"></button>');
      });
      return '<div class="heat-month"><div class="heat-month-name">' + api.MONTHS[index] + '</div><div class="heat-days">' + cells.join("") + "</div></div>";
    }).join("");
    shownHeatYear = data.year;
  }

  function values() { return { year: yearSelect.value, month: monthSelect.value, konto: kontoSelect.value }; }
  function remember() { api.remember({ year: yearSelect.value, month: monthSelect.value, konto: kontoSelect.value, wert: metric() === "soll" ? "" : metric() }); }
  function loadMonth() {
    if (!opening) api.dropPeriodHint();  // it spoke of the month the page opened on
    opening = false;
    remember();
    return api.get("/api/calendar-month", values()).then(renderMonth)
      .catch(function (error) { api.showMessage(message, "Kalender konnte nicht geladen werden: " + error.message); });
  }
  function loadHeat() {
    remember();
    return api.get("/api/calendar-data", { year: yearSelect.value, konto: kontoSelect.value, metric: metric() }).then(renderHeat)
      .catch(function (error) { api.showMessage(message, "Jahresübersicht konnte nicht geladen werden: " + error.message); });
  }
  function step(delta) {
    var m = Number(monthSelect.value) + delta, y = Number(yearSelect.value);
    if (m < 1) { m = 12; y -= 1; }
    if (m > 12) { m = 1; y += 1; }
    if (!Array.prototype.some.call(yearSelect.options, function (o) { return o.value === String(y); })) {
      api.fillYears(yearSelect, Array.prototype.map.call(yearSelect.options, function (o) { return o.value; }), y);
    }
    yearSelect.value = String(y);
    monthSelect.value = String(m);
    loadMonth();
    if (shownHeatYear !== y) loadHeat();
  }

  document.getElementById("cal-prev").addEventListener("click", function () { step(-1); });
  document.getElementById("cal-next").addEventListener("click", function () { step(1); });
  monthSelect.addEventListener("change", loadMonth);
  yearSelect.addEventListener("change", function () { loadMonth(); loadHeat(); });
  kontoSelect.addEventListener("change", function () { loadMonth(); loadHeat(); });
  document.querySelectorAll("input[name=heat-metric]").forEach(function (radio) { radio.addEventListener("change", loadHeat); });
  heat.addEventListener("click", function (event) {
    var cell = event.target.closest("[data-date]");
    if (!cell) return;
    monthSelect.value = String(Number(cell.getAttribute("data-date").slice(5, 7)));
    loadMonth().then(function () { grid.scrollIntoView({ behavior: "smooth", block: "start" }); });
  });
  loadMonth();
  loadHeat();
})();
