// The charts page: any source of the chart data (category, subcategory, month, account, day,
// one category by month) with any metric, drawn as bars, a line or a ring, with its values listed.
// Time sources run along the calendar (the server groups them by year and month, or by week over
// long spans); a bar, point, slice or table row opens the bookings behind it.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var form = document.getElementById("chart-form");
  if (!form || !api || typeof Chart === "undefined") return;
  var canvas = document.getElementById("custom-chart");
  var message = document.getElementById("chart-message");
  var chart = null;
  var SOURCES = { kategorie: "Kategorie", unterkategorie: "Unterkategorie", monat: "Monat", konto: "Konto", tag: "Tag", kategorie_monat: "Monat" };
  var STEPS = { tag: "Tag", woche: "Woche", monat: "Monat" };
  var METRICS = { soll: "Ausgaben", haben: "Einnahmen", saldo: "Überschuss" };
  var colours = window.zentavoColours;
  var palette = colours.palette;
  function themeColour(name, fallback) {
    var value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return value || fallback;
  }
  var positive = themeColour("--bs-success", "#198754"), negative = themeColour("--bs-danger", "#dc3545"), neutral = themeColour("--bs-primary", "#0d6efd");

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
  function label(source, text) { return text === "" ? "(ohne Kategorie)" : text; }
  var TIME = { monat: true, tag: true, kategorie_monat: true };

  // A category keeps its colour of every page; other groups take the palette in their order.
  function groupColours(data, chosen) {
    if (chosen.source === "kategorie") return data.labels.map(function (name) { return colours.forCategory(name); });
    return data.labels.map(function (_, i) { return palette[i % palette.length]; });
  }

  function draw(data, chosen) {
    var type = form.elements.type.value;
    var labels = data.labels.map(function (text) { return label(chosen.source, text); });
    var colors = chosen.metric === "saldo" && type !== "doughnut" ? data.values.map(function (v) { return v < 0 ? negative : positive; })
      : type === "doughnut" || !TIME[chosen.source] ? groupColours(data, chosen)
      : chosen.metric === "haben" ? positive : neutral;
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
    // The slices of a ring are parted by the theme's own border colour.
    chart = new Chart(canvas, {
      type: type,
      data: { labels: labels, datasets: [{ label: METRICS[chosen.metric], data: data.values, backgroundColor: colors, borderColor: type === "line" ? neutral : type === "doughnut" ? undefined : colors,
        fill: false, tension: 0 }] },
      options: {
        responsive: true, maintainAspectRatio: false,
        onClick: function (event, elements) {
          var link = elements.length && data.links[elements[0].index];
          if (link) window.location.href = link;
        },
        onHover: function (event, elements) {
          event.native.target.style.cursor = elements.length && data.links[elements[0].index] ? "pointer" : "default";
        },
        plugins: {
          legend: { display: type === "doughnut", position: "bottom" },
          tooltip: { callbacks: { label: function (item) { return (item.label || "") + ": " + api.money(type === "doughnut" ? item.parsed : item.parsed.y); } } },
        },
        scales: type === "doughnut" ? {} : { y: { beginAtZero: true, ticks: { callback: function (v) { return api.money(v); } } } },
      },
    });
  }

  function table(data, chosen) {
    var total = data.values.reduce(function (s, v) { return s + v; }, 0);
    document.getElementById("chart-sum").textContent = "Summe " + api.money(total);
    document.getElementById("chart-table").innerHTML = data.labels.map(function (text, i) {
      var name = api.escapeHtml(label(chosen.source, text));
      var cell = data.links[i] ? '<a href="' + api.escapeHtml(data.links[i]) + '">' + name + "</a>" : name;
      return "<tr><td>" + cell + '</td><td class="text-end">' + api.money(data.values[i]) + "</td></tr>";
    }).join("") || '<tr><td colspan="2" class="text-body-secondary">Keine Werte.</td></tr>';
  }

  function load() {
    var chosen = values();
    document.getElementById("c-kategorie-box").hidden = !(chosen.source === "unterkategorie" || chosen.source === "kategorie_monat");
    function title(step) {
      var by = TIME[chosen.source] ? " je " + (STEPS[step] || SOURCES[chosen.source]) : " nach " + SOURCES[chosen.source];
      document.getElementById("chart-title").textContent = METRICS[chosen.metric] + by + (chosen.kategorie ? " · " + chosen.kategorie : "");
    }
    title("");
    var address = Object.assign({}, chosen, { type: form.elements.type.value });
    api.remember(address);
    api.get("/api/chart-data", chosen).then(function (data) {
      api.showMessage(message, "");
      title(data.step);
      draw(data, chosen);
      table(data, chosen);
    }).catch(function (error) { api.showMessage(message, "Diagramm konnte nicht geladen werden: " + error.message); });
  }
  form.addEventListener("change", load);
  load();
})();
