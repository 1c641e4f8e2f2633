#pragma once
// The printer's web resource objects, each built on first use and living until the process ends.
class ZRFhttpresource;

namespace web {

// The status document.
ZRFhttpresource& StatusDocument();
// The job list, a job's details (XML or JSON) and the job page's detail document.
ZRFhttpresource& JobListDocument();
ZRFhttpresource& JobDetailsDocument();
ZRFhttpresource& JobPageDetails();

}  // namespace web
