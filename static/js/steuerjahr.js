// The tax year page: mapping categories and bookings to tax items, the receipt threshold. Every
// change is saved at once and the page is read again, so its sums stay those of the server.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var message = document.getElementById("steuer-meldung");

  function failed(error) { api.showMessage(message, error.message || String(error)); }
  function saved() { location.reload(); }
  function put(url, body) { return api.request("PUT", url, body).then(saved, failed); }

  document.querySelectorAll("select[data-posten-wahl]").forEach(function (select) {
    select.value = select.dataset.value || "";
  });

  document.querySelectorAll("select[data-kategorie-wahl]").forEach(function (select) {
    select.addEventListener("change", function () {
      var row = select.closest("tr");
      var posten = select.value === "__kategorie" ? null : select.value;
      put("/api/steuerzuordnung", { kategorie: row.dataset.kategorie, unterkategorie: row.dataset.unterkategorie, posten: posten });
    });
  });

  document.querySelectorAll("tr[data-buchung]").forEach(function (row) {
    var id = Number(row.dataset.buchung);
    var save = row.querySelector("[data-buchung-speichern]");
    var reset = row.querySelector("[data-buchung-zuruecksetzen]");
    if (save) {
      save.addEventListener("click", function () {
        put("/api/steuerzuordnung", { buchung_id: id, posten: row.querySelector("[data-posten-wahl]").value, anteil: row.querySelector("[data-anteil]").value });
      });
    }
    if (reset) reset.addEventListener("click", function () { put("/api/steuerzuordnung", { buchung_id: id, posten: null }); });
  });

  var single = document.getElementById("buchung-zuordnen");
  if (single) {
    single.addEventListener("submit", function (event) {
      event.preventDefault();
      put("/api/steuerzuordnung", {
        buchung_id: document.getElementById("einzel-id").value.trim(),
        posten: document.getElementById("einzel-posten").value,
        anteil: document.getElementById("einzel-anteil").value,
      });
    });
  }

  var threshold = document.getElementById("schwelle-speichern");
  if (threshold) {
    threshold.addEventListener("click", function () {
      put("/api/steuereinstellungen", { beleg_schwelle: document.getElementById("beleg-schwelle").value });
    });
  }
})();
