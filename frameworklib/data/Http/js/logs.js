// The activity log page: in mode "live" the table follows the program's log, asking the server for
// the messages after the last count it received.
var logIndex = 0;
var logRowsKept = 4000;
var logPollMs = 1000;

// The server writes the texts of its documents with < > & ' " as entities.
function plainText(text) {
    return text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&apos;/g, "'")
        .replace(/&quot;/g, '"').replace(/&amp;/g, '&');
}

function appendLogRows(entries) {
    var body = $('#log_tbody');
    var view = document.getElementById('log_table');  // what scrolls
    var atEnd = view && view.scrollTop + view.clientHeight >= view.scrollHeight - 4;
    for (var i = 0; i < entries.length; ++i) {
        var e = entries[i];
        var row = $('<tr class="log-row"></tr>');
        row.append($('<td></td>').text(plainText(e.time)));
        row.append($('<td></td>').text(plainText(e.mod)));
        var message = $('<td></td>').text(plainText(e.msg));
        if (e.msg.indexOf('SetError:') >= 0) message.css('color', 'red');
        row.append(message);
        body.append(row);
    }
    var rows = body.children('tr');
    if (rows.length > logRowsKept) rows.slice(0, rows.length - logRowsKept).remove();
    if (atEnd && view) view.scrollTop = view.scrollHeight;
}

function pollLog() {
    $.ajax({url: 'json/logs/debug?index=' + logIndex, dataType: 'json', cache: false})
        .done(function(data) {
            if (data.count < logIndex) {
                // The program started again: its log counts from zero.
                logIndex = 0;
            } else {
                appendLogRows(data.log);
                logIndex = data.count;
            }
        })
        .always(function() { setTimeout(pollLog, logPollMs); });
}

function initPage(mode) {
    if (mode === 'live') {
        pollLog();
    } else if (mode === 'stored' && window.location.hash) {
        var target = document.getElementById(window.location.hash.substring(1));
        if (target) target.scrollIntoView();
    }
}
