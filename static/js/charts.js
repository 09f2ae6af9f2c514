// Charts of the dashboard, the analysis and the business report, drawn from the page's
// embedded chart data with German number formats. A bar or slice that stands for bookings
// opens them in the booking list; amounts are measured from zero.
(function () {
  "use strict";
  var source = document.getElementById("chart-data");
  if (!source || typeof Chart === "undefined") return;
  var data = JSON.parse(source.textContent || "{}");
  var api = window.zentavoApi;
  var colours = window.zentavoColours;
  Chart.defaults.maintainAspectRatio = false;

  // Income and spending in the theme's own green and red.
  function themeColour(name, fallback) {
    var value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return value || fallback;
  }
  var green = themeColour("--bs-success", "#198754"), red = themeColour("--bs-danger", "#dc3545"), teal = themeColour("--bs-teal", "#20c997");
  // The comparison year beside the current one, in the same colour but lighter.
  function faded(colour) { return colour.charAt(0) === "#" && colour.length === 7 ? colour + "80" : colour; }

  var money = api.money;
  function moneyAxis() { return { beginAtZero: true, ticks: { callback: money } }; }
  function tooltip() {
    return { callbacks: { label: function (item) { return (item.dataset.label ? item.dataset.label + ": " : "") + money(item.parsed.y !== undefined ? item.parsed.y : item.parsed); } } };
  }
  // `linkOf(datasetIndex, index)` gives the address of the bookings behind a bar, or null.
  function clickThrough(linkOf) {
    return {
      onClick: function (event, elements) {
        if (!elements.length) return;
        var link = linkOf(elements[0].datasetIndex, elements[0].index);
        if (link) window.location.href = link;
      },
      onHover: function (event, elements) {
        var link = elements.length && linkOf(elements[0].datasetIndex, elements[0].index);
        event.native.target.style.cursor = link ? "pointer" : "default";
      },
    };
  }
  function draw(id, config, linkOf) {
    var canvas = document.getElementById(id);
    if (!canvas) return null;
    var hasData = config.data.datasets.some(function (set) { return set.data && set.data.length; });
    if (!hasData) {
      canvas.parentNode.innerHTML = '<div class="chart-empty">Keine Daten im gewählten Zeitraum.</div>';
      return null;
    }
    config.options = Object.assign({ responsive: true, plugins: { tooltip: tooltip() } }, linkOf ? clickThrough(linkOf) : {}, config.options || {});
    return new Chart(canvas, config);
  }
  // "2024-03-01" -> "Mär 2024"
  function monthLabel(period) {
    var parts = String(period).split("-");
    return parts.length >= 2 ? api.MONTHS[Number(parts[1]) - 1] + " " + parts[0] : period;
  }
  function signColours(values) { return values.map(function (v) { return v < 0 ? red : green; }); }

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
    }, function (set, index) { return (data.links_cat || [])[index]; });
    draw("chart-timeseries", {
      type: "bar",
      data: { labels: data.labels_ts.map(monthLabel), datasets: [{ label: "Überschuss", data: data.values_ts, backgroundColor: signColours(data.values_ts) }] },
      options: { scales: { y: moneyAxis() }, plugins: { legend: { display: false }, tooltip: tooltip() } }
    }, function (set, index) { return (data.links_ts || [])[index]; });
    draw("chart-deposits", {
      type: "bar",
      data: { labels: data.labels_iban, datasets: [{ label: "Einzahlungen", data: data.values_iban, backgroundColor: teal }] },
      options: { indexAxis: "y", scales: { x: moneyAxis() }, plugins: { tooltip: { callbacks: { label: function (item) { return money(item.parsed.x); } } } } }
    }, function (set, index) { return (data.links_iban || [])[index]; });
  }

  if (data.current) {
    // Months of both years on one axis, each year's bars beside the other's.
    var current = data.current.timeseries || [];
    var previous = data.compare_year ? (data.previous.timeseries || []) : [];
    var numbers = [];
    current.concat(previous).forEach(function (m) { if (numbers.indexOf(m.month) < 0) numbers.push(m.month); });
    numbers.sort(function (a, b) { return a - b; });
    function byMonth(list, field) {
      return numbers.map(function (n) { var found = list.filter(function (m) { return m.month === n; })[0]; return found ? found[field] : 0; });
    }
    function hrefByMonth(list) {
      return numbers.map(function (n) { var found = list.filter(function (m) { return m.month === n; })[0]; return found ? found.href : null; });
    }
    var suffix = data.compare_year ? " " + data.year : "";
    var sets = [
      { label: "Einnahmen" + suffix, data: byMonth(current, "haben"), backgroundColor: green, links: hrefByMonth(current) },
      { label: "Ausgaben" + suffix, data: byMonth(current, "soll"), backgroundColor: red, links: hrefByMonth(current) }
    ];
    if (data.compare_year) {
      sets.push({ label: "Einnahmen " + data.compare_year, data: byMonth(previous, "haben"), backgroundColor: faded(green), links: hrefByMonth(previous) });
      sets.push({ label: "Ausgaben " + data.compare_year, data: byMonth(previous, "soll"), backgroundColor: faded(red), links: hrefByMonth(previous) });
    }
    var monthChart = draw("chart-analysis-months", {
      type: "bar",
      data: { labels: numbers.map(function (n) { return api.MONTH_NAMES[n - 1]; }), datasets: sets },
      options: { scales: { y: moneyAxis() } }
    }, function (set, index) { return monthChart ? monthChart.data.datasets[set].links[index] : null; });
    var spending = (data.current.categories || []).filter(function (c) { return c.soll > 0; });
    draw("chart-analysis-categories", {
      type: "doughnut",
      data: {
        labels: spending.map(function (c) { return c.name; }),
        datasets: [{ data: spending.map(function (c) { return c.soll; }), backgroundColor: spending.map(function (c) { return colours.forCategory(c.kategorie); }) }]
      },
      options: { plugins: { legend: { position: "bottom" }, tooltip: { callbacks: { label: function (item) { return item.label + ": " + money(item.parsed); } } } } }
    }, function (set, index) { return spending[index].href; });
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
