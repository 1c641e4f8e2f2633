#pragma once
// The printer's web resource objects, each built on first use and living until the process ends.
class ZRFhttpresource;

namespace web {

// The main menu, the printer information page (and its settings), the information and usage
// documents, the status page.
ZRFhttpresource& MainMenuPage();
ZRFhttpresource& InfoPage();
ZRFhttpresource& InfoDocument();
ZRFhttpresource& UsageDocument();
ZRFhttpresource& StatusPage();
// The ink usage page (with its part-number setting), the ink usage and ink configuration documents.
ZRFhttpresource& InkUsagePage();
ZRFhttpresource& InkUsageDocument();
ZRFhttpresource& InkConfigDocument();
// The heads history page and document.
ZRFhttpresource& HeadsPage();
ZRFhttpresource& HeadsDocument();
// The event log page, its settings page and the events document.
ZRFhttpresource& EventLogPage();
ZRFhttpresource& EventSettingsPage();
ZRFhttpresource& EventsDocument();
// The environment log's file and document.
ZRFhttpresource& EnvironmentData();
ZRFhttpresource& EnvironmentInfo();
// The waveform editor, the list of the waveform files and the values of one.
ZRFhttpresource& WaveformEditor();
ZRFhttpresource& WaveformList();
ZRFhttpresource& WaveformLoad();
// The job commands.
ZRFhttpresource& AbortJobCommand();
ZRFhttpresource& PauseJobCommand();
ZRFhttpresource& PowerOffCommand();
// The printed-jobs page and its CSV export.
ZRFhttpresource& PrintedJobsPage();
// The status document.
ZRFhttpresource& StatusDocument();
// The job list, a job's details (XML or JSON) and the job page's detail document.
ZRFhttpresource& JobListDocument();
ZRFhttpresource& JobDetailsDocument();
ZRFhttpresource& JobPageDetails();

}  // namespace web
