// The reports page: a year's spending as a table of categories by month, with row and column sums;
// each figure opens the bookings behind it.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var tableNode = document.getElementById("pivot-table");
  if (!tableNode || !api) return;
  var yearSelect = document.getElementById("f-year");
  var kontoSelect = document.getElementById("f-konto");
  var message = document.getElementById("pivot-message");
  var pageYear = yearSelect.getAttribute("data-value") || String(new Date().getFullYear());
  api.fillYears(yearSelect, Array.prototype.map.call(yearSelect.options, function (o) { return o.value; }), pageYear);
  kontoSelect.value = kontoSelect.getAttribute("data-value") || "";

  function cell(value, selection) {
    if (!value) return '<span class="text-body-tertiary">–</span>';
    var filter = Object.assign({ year: yearSelect.value, konto: kontoSelect.value }, selection || {});
    return '<a class="pivot-link" href="/buchungen?' + api.escapeHtml(api.query(filter)) + '">' + api.money(value) + "</a>";
  }

  function render(pivot) {
    var names = Object.keys(pivot).sort(function (a, b) { return a.localeCompare(b, "de"); });
    var columns = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    var head = '<thead><tr><th scope="col" class="pivot-name">Kategorie</th>' + api.MONTHS.map(function (m) { return '<th scope="col" class="text-end">' + m + "</th>"; }).join("") +
      '<th scope="col" class="text-end">Summe</th></tr></thead>';
    var body = names.map(function (name) {
      var sum = 0;
      var cells = columns.map(function (_, i) {
        var value = pivot[name][String(i + 1)] || 0;
        sum += value;
        columns[i] += value;
        return '<td class="text-end">' + cell(value, { month: i + 1, kategorie: name }) + "</td>";
      }).join("");
      return '<tr><th scope="row" class="pivot-name">' + api.escapeHtml(name) + "</th>" + cells + '<td class="text-end fw-semibold">' + cell(sum, { kategorie: name }) + "</td></tr>";
    }).join("");
    var total = columns.reduce(function (s, v) { return s + v; }, 0);
    var foot = '<tfoot><tr><th scope="row" class="pivot-name">Summe</th>' + columns.map(function (v, i) { return '<td class="text-end fw-semibold">' + cell(v, { month: i + 1 }) + "</td>"; }).join("") +
      '<td class="text-end fw-bold">' + cell(total) + "</td></tr></tfoot>";
    tableNode.innerHTML = names.length ? head + "<tbody>" + body + "</tbody>" + foot
      : '<tbody><tr><td class="text-body-secondary">Keine Ausgaben in diesem Jahr.</td></tr></tbody>';
  }

  function load() {
    var values = { year: yearSelect.value, konto: kontoSelect.value };
    api.remember(values);
    document.getElementById("pivot-year").textContent = yearSelect.value;
    api.get("/api/monthly-pivot", values).then(function (pivot) { api.showMessage(message, ""); render(pivot); })
      .catch(function (error) { api.showMessage(message, "Bericht konnte nicht geladen werden: " + error.message); });
  }
  yearSelect.addEventListener("change", load);
  kontoSelect.addEventListener("change", load);
  load();
})();
