// Charts of the dashboard, the analysis and the business report, drawn from the page's
// embedded chart data with German number formats.
(function () {
  "use strict";
  var source = document.getElementById("chart-data");
  if (!source || typeof Chart === "undefined") return;
  var data = JSON.parse(source.textContent || "{}");
  var green = "#16a34a", red = "#dc2626", teal = "#0f766e";
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.maintainAspectRatio = false;

  var money = window.zentavoApi.money;
  function moneyAxis() { return { ticks: { callback: money } }; }
  function tooltip() {
    return { callbacks: { label: function (item) { return (item.dataset.label ? item.dataset.label + ": " : "") + money(item.parsed.y !== undefined ? item.parsed.y : item.parsed); } } };
  }
  function draw(id, config) {
    var canvas = document.getElementById(id);
    if (!canvas) return;
    var hasData = config.data.datasets.some(function (set) { return set.data && set.data.length; });
    if (!hasData) {
      canvas.parentNode.innerHTML = '<div class="chart-empty">Keine Daten im gewählten Zeitraum.</div>';
      return;
    }
    config.options = Object.assign({ responsive: true, plugins: { tooltip: tooltip() } }, config.options || {});
    new Chart(canvas, config);
  }
  function monthLabel(period) {
    var parts = String(period).split("-");
    return parts.length >= 2 ? parts[1] + "/" + parts[0] : period;
  }

  if (data.labels_cat) {
    draw("chart-categories", {
      type: "bar",
      data: {
        labels: data.labels_cat.map(function (label) { return label === null ? "Ohne Kategorie" : label; }),
        datasets: [
          { label: "Einnahmen", data: data.values_haben, backgroundColor: green },
          { label: "Ausgaben", data: data.values_soll, backgroundColor: red }
        ]
      },
      options: { scales: { y: moneyAxis() } }
    });
    draw("chart-timeseries", {
      type: "line",
      data: { labels: data.labels_ts.map(monthLabel), datasets: [{ label: "Saldo", data: data.values_ts, borderColor: teal, backgroundColor: "rgba(15,118,110,.12)", fill: true, tension: .25 }] },
      options: { scales: { y: moneyAxis() } }
    });
    draw("chart-deposits", {
      type: "bar",
      data: { labels: data.labels_iban, datasets: [{ label: "Einzahlungen", data: data.values_iban, backgroundColor: teal }] },
      options: { indexAxis: "y", scales: { x: moneyAxis() }, plugins: { tooltip: { callbacks: { label: function (item) { return money(item.parsed.x); } } } } }
    });
  }

  if (data.current) {
    var months = data.current.timeseries || [];
    draw("chart-analysis-months", {
      type: "bar",
      data: {
        labels: months.map(function (m) { return m.name; }),
        datasets: [
          { label: "Einnahmen", data: months.map(function (m) { return m.haben; }), backgroundColor: green },
          { label: "Ausgaben", data: months.map(function (m) { return m.soll; }), backgroundColor: red }
        ]
      },
      options: { scales: { y: moneyAxis() } }
    });
    var spending = (data.current.categories || []).filter(function (c) { return c.soll > 0; });
    draw("chart-analysis-categories", {
      type: "doughnut",
      data: { labels: spending.map(function (c) { return c.name; }), datasets: [{ data: spending.map(function (c) { return c.soll; }) }] },
      options: { plugins: { legend: { position: "bottom" }, tooltip: { callbacks: { label: function (item) { return item.label + ": " + money(item.parsed); } } } } }
    });
  }

  if (data.ausgaben) {
    draw("chart-business", {
      type: "bar",
      data: {
        labels: data.labels,
        datasets: [
          { label: "Einnahmen", data: data.einnahmen, backgroundColor: green },
          { label: "Ausgaben", data: data.ausgaben, backgroundColor: red }
        ]
      },
      options: { scales: { y: moneyAxis() } }
    });
  }
})();
