// Checks amounts and dates of a booking form while they are typed, with the German messages the
// server gives, so a wrong value is marked before the form is sent. The server checks again.
(function () {
  "use strict";

  // The amount forms the server reads: 12,50 · 1.234,56 · 12.5 · -3 · −3 (the minus pages show).
  function readsAsAmount(text) {
    var value = text.trim().replace(/\u2212/g, "-");
    if (!value) return false;
    if (value.indexOf(",") >= 0) {
      value = value.replace(/\./g, "").replace(/,/g, ".");
    } else if (value.indexOf(".") >= 0 && value.length - value.lastIndexOf(".") - 1 > 2) {
      value = value.replace(/\./g, "");
    }
    return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(value) && isFinite(Number(value));
  }

  // A date input gives "YYYY-MM-DD" or, when what was typed is no date, the empty text.
  function readsAsDate(input) {
    if (input.validity && input.validity.badInput) return false;
    var match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(input.value);
    if (!match) return false;
    var day = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3])));
    return day.getUTCMonth() === Number(match[2]) - 1 && day.getUTCDate() === Number(match[3]);
  }

  function feedback(input) {
    var id = input.id + "-fehler";
    var box = document.getElementById(id);
    if (!box) {
      box = document.createElement("div");
      box.className = "invalid-feedback";
      box.id = id;
      input.insertAdjacentElement("afterend", box);
      input.setAttribute("aria-describedby", id);
    }
    return box;
  }

  function mark(input, message) {
    input.classList.toggle("is-invalid", !!message);
    input.setAttribute("aria-invalid", message ? "true" : "false");
    if (message) feedback(input).textContent = message;
  }

  function amountProblem(input) {
    var text = input.value.trim();
    if (!text) return input.required ? "Bitte gib einen Betrag ein." : "";
    return readsAsAmount(text) ? "" : "Ungültiger Betrag: '" + text + "' (z. B. 12,50)";
  }

  function dateProblem(input) {
    if (!input.value && !(input.validity && input.validity.badInput)) return input.required ? "Bitte gib ein Datum ein." : "";
    return readsAsDate(input) ? "" : "Ungültiges Datum (TT.MM.JJJJ)";
  }

  function check(input) {
    if (input.matches("[data-amount]")) mark(input, amountProblem(input));
    else if (input.type === "date") mark(input, dateProblem(input));
  }

  document.querySelectorAll("form[data-live-check]").forEach(function (form) {
    var fields = form.querySelectorAll("input[data-amount], input[type=date]");
    fields.forEach(function (input) {
      // While typing only a wrong value is marked; an empty field waits until it is left.
      input.addEventListener("input", function () { if (input.value.trim() || input.classList.contains("is-invalid")) check(input); });
      input.addEventListener("change", function () { check(input); });
      input.addEventListener("blur", function () { check(input); });
    });
    // A choice made after a refusal clears the mark of its field.
    form.querySelectorAll("select.is-invalid, input[type=file].is-invalid").forEach(function (field) {
      field.addEventListener("change", function () { if (field.value) field.classList.remove("is-invalid"); });
    });
    form.addEventListener("submit", function (event) {
      var first = null;
      fields.forEach(function (input) {
        check(input);
        if (!first && input.classList.contains("is-invalid")) first = input;
      });
      if (first) {
        event.preventDefault();
        first.focus();
      }
    });
  });
})();
