"use strict";
// Tables of records: `columns` is a list of [label, value-of-record], each
// value already formatted as text. The pages draw their other parts through
// `setHtml` and `setText` as well, so a draw changes only what it shows anew.

const LxTables = (() => {
  function tableBody(records, columns) {
    return records
      .map((record) => `<tr>${columns.map(([, cell]) => `<td>${LxFormat.escapeHtml(cell(record))}</td>`).join("")}</tr>`)
      .join("");
  }

  function tableHead(columns) {
    return `<tr>${columns.map(([label]) => `<th>${LxFormat.escapeHtml(label)}</th>`).join("")}</tr>`;
  }

  // The markup each element was last given. A draw that would give the same
  // leaves the element's children alone: a page draws several times a second
  // and after the run's last message too, and replacing rows that did not
  // change loses a reader's selection and the row a script was reading.
  const shownMarkup = new WeakMap();
  function setHtml(element, markup) {
    if (shownMarkup.get(element) !== markup) {
      element.innerHTML = markup;
      shownMarkup.set(element, markup);
    }
  }

  function setText(element, text) {
    if (element.textContent !== text) {
      element.textContent = text;
    }
  }

  // Fills a <table> of the given id; rows beyond the first `limit` are left out.
  function fillTable(id, records, columns, limit) {
    const table = document.getElementById(id);
    const shown = limit && records.length > limit ? records.slice(0, limit) : records;
    setHtml(table.tHead, tableHead(columns));
    setHtml(table.tBodies[0], tableBody(shown, columns));
    const note = document.getElementById(`${id}-count`);
    if (note) {
      const count = shown.length < records.length ? `共 ${records.length} 条，显示最近 ${shown.length} 条` : `共 ${records.length} 条`;
      setText(note, count);
    }
  }

  // Ids compared as a reader counts: "9" before "10", "PYSDK_insert_9" before
  // "PYSDK_insert_10"; texts that only look alike keep their byte order.
  const idCollator = new Intl.Collator("en", { numeric: true });
  function compareIds(a, b) {
    const left = a === undefined || a === null ? "" : String(a);
    const right = b === undefined || b === null ? "" : String(b);
    return idCollator.compare(left, right) || (left < right ? -1 : left > right ? 1 : 0);
  }

  // Newest first, and rows of the same time by their ids, the latest first.
  // The ids make the order whole: a tab that received the records in the
  // course of the run and one opened afterwards list them alike.
  function newestFirst(timeField, ...idFields) {
    return (a, b) => {
      const byTime = (Number(b[timeField]) || 0) - (Number(a[timeField]) || 0);
      if (byTime !== 0) {
        return byTime;
      }
      for (const field of idFields) {
        const byId = compareIds(b[field], a[field]);
        if (byId !== 0) {
          return byId;
        }
      }
      return 0;
    };
  }

  // Ascending by the given texts (records without a time, such as positions).
  function byTexts(...fields) {
    return (a, b) => {
      for (const field of fields) {
        const byField = compareIds(a[field], b[field]);
        if (byField !== 0) {
          return byField;
        }
      }
      return 0;
    };
  }

  return { fill: fillTable, setHtml, setText, newestFirst, byTexts };
})();
