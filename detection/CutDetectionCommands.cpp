// The command table of the detection document.
#include "detection/CutDetectionDoc.h"

#include "detection/Messages.h"

using namespace detection_cmd;
using namespace detection_text;

const CCommandTable<CCutDetectionDoc>& CCutDetectionDoc::commands() {
    using Doc = CCutDetectionDoc;
    using S = CCommandState;
    static const auto whileOpen = [](const Doc& d, int) {
        return S::enabledIf(d.m_pEngine->isOpen());
    };
    static const auto withScenes = [](const Doc& d, int) {
        return S::enabledIf(!d.m_scenes.isEmpty());
    };
    static const auto idleWithScenes = [](const Doc& d, int) {
        return S::enabledIf(!d.m_bRunning && !d.m_scenes.isEmpty());
    };
    static const auto allFrames = [](const Doc& d) {
        return d.m_nIntervalStart == 0 && d.m_nIntervalLength == d.m_nFrameCount;
    };
    static const CCommandTable<Doc> table{
        {ID_DETECTION_START,
         [](const Doc& d, int) {
             S s = S::enabledIf(!d.m_bRunning && d.m_nFrameCount != 0 &&
                                d.m_nCurrentFrame < d.m_nFrameCount);
             s.text = d.m_nCurrentFrame == d.m_nIntervalStart ? kStartText : kContinueText;
             return s;
         },
         [](Doc& d, int) { d.OnStart(); }},
        {ID_DETECTION_RESTART,
         [](const Doc& d, int) {
             return S::enabledIf(!d.m_bRunning && d.m_nFrameCount != 0 &&
                                 d.m_nCurrentFrame != d.m_nIntervalStart);
         },
         [](Doc& d, int) { d.OnRestart(); }},
        {ID_DETECTION_STOP, [](const Doc& d, int) { return S::enabledIf(d.m_bRunning); },
         [](Doc& d, int) { d.OnStop(); }},
        {ID_FPS_MAXIMUM,
         [](const Doc& d, int) { return S::radio(!d.m_bRunning, d.m_nProcessingFps == d.m_nFps); },
         [](Doc& d, int) { d.m_nProcessingFps = d.m_nFps; }},
        {ID_FPS_5,
         [](const Doc& d, int) {
             return S::radio(!d.m_bRunning, d.m_nProcessingFps == 5 && d.m_nFps != 5);
         },
         [](Doc& d, int) { d.m_nProcessingFps = 5; }},
        {ID_FPS_OTHER,
         [](const Doc& d, int) {
             return S::radio(!d.m_bRunning,
                             d.m_nProcessingFps != d.m_nFps && d.m_nProcessingFps != 5);
         },
         [](Doc& d, int) {
             if (auto fps = d.m_pHost->processingFpsDialog(d.m_nProcessingFps))
                 d.m_nProcessingFps = std::clamp(*fps, 1, 60);
         }},
        {ID_INTERVAL_ALL, [](const Doc& d, int) { return S::radio(!d.m_bRunning, allFrames(d)); },
         [](Doc& d, int) { d.setInterval(0, d.m_nFrameCount); }},
        {ID_INTERVAL_OTHER,
         [](const Doc& d, int) { return S::radio(!d.m_bRunning, !allFrames(d)); },
         [](Doc& d, int) {
             if (auto iv = d.m_pHost->intervalDialog(d.m_nIntervalStart, d.m_nIntervalLength,
                                                     d.m_nFrameCount))
                 d.setInterval(iv->start, iv->length);
         }},
        {ID_SAVE_VIDEO,
         [](const Doc& d, int) { return S::check(d.m_pEngine->isOpen(), d.m_bSaveVideo); },
         [](Doc& d, int) {
             d.m_bSaveVideo = !d.m_bSaveVideo;
             if (!d.m_bSaveVideo && !d.m_bSaveAudio) {
                 if (d.m_bHasAudio)
                     d.m_bSaveAudio = true;
                 else
                     d.m_bSaveVideo = true;
             }
         }},
        {ID_SAVE_AUDIO,
         [](const Doc& d, int) {
             return S::check(d.m_pEngine->isOpen() && d.m_bHasAudio, d.m_bSaveAudio);
         },
         [](Doc& d, int) {
             d.m_bSaveAudio = !d.m_bSaveAudio;
             if (!d.m_bSaveVideo && !d.m_bSaveAudio)
                 d.m_bSaveVideo = true;
         }},
        {ID_COMPRESSION_OPTIONS, whileOpen, [](Doc& d, int) { d.OnCompressionOptions(); }},
        {ID_FILE_PROPERTIES, whileOpen, [](Doc& d, int) { d.OnFileProperties(); }},
        {ID_SCENES_PLAY, withScenes, [](Doc& d, int) { d.m_pHost->playMovie(); }},
        {ID_SCENES_PROPERTIES, withScenes,
         [](Doc& d, int) { d.showScenesProperties(nullptr, kScenesPropertiesTitle); }},
        {ID_EXTRACT_AUDIO,
         [](const Doc& d, int) {
             return S::enabledIf(!d.m_bRunning && d.m_pEngine->isOpen() && d.m_bHasAudio);
         },
         [](Doc& d, int) { d.extractAudio(); }},
        {ID_HTML_INDEX, idleWithScenes, [](Doc& d, int) { d.htmlIndex(nullptr, false); }},
        {ID_HTML_CLIPS_INDEX, idleWithScenes, [](Doc& d, int) { d.htmlIndex(nullptr, true); }},
        {ID_SAVE_ALL_CLIPS, idleWithScenes, [](Doc& d, int) { d.saveAllClips(nullptr); }},
    };
    return table;
}

void CCutDetectionDoc::onCommand(int id) {
    commands().run(*this, id);
}

CCommandState CCutDetectionDoc::commandState(int id) const {
    return commands().state(*this, id);
}
