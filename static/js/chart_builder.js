// The charts page: any source of the chart data (category, subcategory, month, account, day,
// one category by month) with any metric, drawn as bars, a line or a ring, with its values listed.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var form = document.getElementById("chart-form");
  if (!form || !api || typeof Chart === "undefined") return;
  var canvas = document.getElementById("custom-chart");
  var message = document.getElementById("chart-message");
  var chart = null;
  var SOURCES = { kategorie: "Kategorie", unterkategorie: "Unterkategorie", monat: "Monat", konto: "Konto", tag: "Tag", kategorie_monat: "Monat" };
  var METRICS = { soll: "Ausgaben", haben: "Einnahmen", saldo: "Saldo" };
  var PALETTE = ["#0f766e", "#2563eb", "#d97706", "#dc2626", "#7c3aed", "#059669", "#db2777", "#0891b2", "#65a30d", "#9333ea", "#ea580c", "#475569"];
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;

  var months = document.getElementById("c-months");
  months.innerHTML = api.MONTHS.map(function (name, i) {
    return '<label class="form-check form-check-inline chip"><input class="form-check-input" type="checkbox" name="month" value="' + (i + 1) +
      '"><span class="form-check-label">' + name + "</span></label>";
  }).join("");
  var years = document.getElementById("c-years");
  var thisYear = years.getAttribute("data-value") || String(new Date().getFullYear());
  var yearBox = years.querySelector('input[value="' + thisYear + '"]') || years.querySelector("input");
  if (yearBox) yearBox.checked = true;

  // Starting values from the address, so a reload or a shared link shows the same chart.
  var start = new URLSearchParams(location.search);
  ["source", "metric", "type", "konto", "kategorie"].forEach(function (name) {
    if (start.get(name) && form.elements[name]) form.elements[name].value = start.get(name);
  });
  if (start.getAll("year").length) form.querySelectorAll("input[name=year]").forEach(function (box) { box.checked = start.getAll("year").indexOf(box.value) >= 0; });
  form.elements.umbuchungen.checked = start.get("umbuchungen") === "1";
  start.getAll("month").forEach(function (m) { var box = form.querySelector('input[name=month][value="' + m + '"]'); if (box) box.checked = true; });

  function checked(name) { return Array.prototype.filter.call(form.querySelectorAll("input[name=" + name + "]"), function (b) { return b.checked; }).map(function (b) { return b.value; }); }
  function values() {
    var source = form.elements.source.value;
    var narrowed = source === "unterkategorie" || source === "kategorie_monat";
    return { source: source, metric: form.elements.metric.value, year: checked("year"), month: checked("month"), konto: form.elements.konto.value,
      kategorie: narrowed ? form.elements.kategorie.value : "", umbuchungen: form.elements.umbuchungen.checked ? "1" : "" };
  }
  function label(source, text) {
    if (source === "tag") { var p = text.split("-"); return p[2] + "." + p[1] + "."; }
    return text === "" ? "(ohne Kategorie)" : text;
  }

  function draw(data, chosen) {
    var type = form.elements.type.value;
    var labels = data.labels.map(function (text) { return label(chosen.source, text); });
    var negative = "#dc2626", positive = "#16a34a";
    var colors = type === "doughnut" ? labels.map(function (_, i) { return PALETTE[i % PALETTE.length]; })
      : chosen.metric === "saldo" ? data.values.map(function (v) { return v < 0 ? negative : positive; })
      : chosen.metric === "haben" ? positive : "#0f766e";
    if (chart) chart.destroy();
    chart = null;
    var box = canvas.parentNode;
    var empty = box.querySelector(".chart-empty");
    if (empty) empty.remove();
    canvas.hidden = !data.labels.length;
    if (!data.labels.length) {
      box.insertAdjacentHTML("beforeend", '<div class="chart-empty">Keine Daten für diese Auswahl.</div>');
      return;
    }
    chart = new Chart(canvas, {
      type: type,
      data: { labels: labels, datasets: [{ label: METRICS[chosen.metric], data: data.values, backgroundColor: colors, borderColor: type === "line" ? "#0f766e" : colors,
        fill: false, tension: 0.25 }] },
      options: {
        responsive: true, maintainAspectRatio: false,
        plugins: {
          legend: { display: type === "doughnut", position: "bottom" },
          tooltip: { callbacks: { label: function (item) { return (item.label || "") + ": " + api.money(type === "doughnut" ? item.parsed : item.parsed.y); } } },
        },
        scales: type === "doughnut" ? {} : { y: { ticks: { callback: function (v) { return api.money(v); } } } },
      },
    });
  }

  function table(data, chosen) {
    var total = data.values.reduce(function (s, v) { return s + v; }, 0);
    document.getElementById("chart-sum").textContent = "Summe " + api.money(total);
    document.getElementById("chart-table").innerHTML = data.labels.map(function (text, i) {
      return "<tr><td>" + api.escapeHtml(label(chosen.source, text)) + '</td><td class="text-end">' + api.money(data.values[i]) + "</td></tr>";
    }).join("") || '<tr><td colspan="2" class="text-body-secondary">Keine Werte.</td></tr>';
  }

  function load() {
    var chosen = values();
    document.getElementById("c-kategorie-box").hidden = !(chosen.source === "unterkategorie" || chosen.source === "kategorie_monat");
    var title = METRICS[chosen.metric] + " nach " + SOURCES[chosen.source] + (chosen.kategorie ? " · " + chosen.kategorie : "");
    document.getElementById("chart-title").textContent = title;
    var address = Object.assign({}, chosen, { type: form.elements.type.value });
    api.remember(address);
    api.get("/api/chart-data", chosen).then(function (data) {
      api.showMessage(message, "");
      draw(data, chosen);
      table(data, chosen);
    }).catch(function (error) { api.showMessage(message, "Diagramm konnte nicht geladen werden: " + error.message); });
  }
  form.addEventListener("change", load);
  load();
})();
