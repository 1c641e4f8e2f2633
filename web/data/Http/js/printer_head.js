// The head every page of the printer's web folder shares: the styles and scripts of the framework's
// pages, written where this script is loaded (in the page's head, before its own scripts run), and the
// helpers the pages share.
document.write(
    '<meta http-equiv="cache-control" content="no-cache">' +
    '<link href="css/bootstrap.min.css" rel="stylesheet"/>' +
    '<link href="css/bootstrap-theme.min.css" rel="stylesheet"/>' +
    '<script src="js/jquery-3.3.1.min.js"><\/script>' +
    '<script src="js/bootstrap.min.js"><\/script>');

// A text of the printer's documents as it was written. The documents carry the markup characters as
// entities, a backslash twice, and every byte below 0x20 or above 0x7D as "0X" and two upper-case
// hexadecimal digits; the bytes are UTF-8 (a name that is not is read as Windows-1252).
var WIRE_ENTITIES = {lt: '<', gt: '>', amp: '&', apos: "'", quot: '"'};
function wireText(text) {
    if (typeof text !== 'string') return text;
    var bytes = [];
    var encoder = new TextEncoder();
    text.replace(/&(lt|gt|amp|apos|quot);|0X([0-9A-F]{2})|[\s\S]/gu, function(all, entity, hex) {
        var escaped = hex !== undefined ? parseInt(hex, 16) : -1;
        if (entity !== undefined) {
            bytes.push(WIRE_ENTITIES[entity].charCodeAt(0));
        } else if (escaped >= 0 && (escaped < 0x20 || escaped > 0x7D)) {
            bytes.push(escaped);
        } else {
            encoder.encode(all).forEach(function(byte) { bytes.push(byte); });
        }
        return '';
    });
    var data = new Uint8Array(bytes);
    try {
        return new TextDecoder('utf-8', {fatal: true}).decode(data);
    } catch (e) {
        return new TextDecoder('windows-1252').decode(data);
    }
}

// A job's name in the status document: percent-encoded as well.
function wireName(text) {
    var name = wireText(text);
    try { return decodeURIComponent(name); } catch (e) { return name; }
}

// A command the printer carries out at once, sent only once the user confirmed the question.
function askFirst(link, question) {
    $(link).on('click', function(event) {
        if (!window.confirm(question)) event.preventDefault();
    });
}
