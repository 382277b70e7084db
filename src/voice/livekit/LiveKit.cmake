# The LiveKit media engine inside the voice layer: protobuf code for the
# signalling messages, GStreamer (webrtcbin) for the media.
find_package(Protobuf REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-sdp-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0
  gstreamer-rtp-1.0)
# webrtcbin before 1.22 is not known to take a new track in a media section
# the server re-uses (WebRtcPeer keeps such sections receiving to get 1.22's
# webrtcbin through it; tests/media SubscriberConnectionTest checks it).
set(CORVALEN_MIN_GSTREAMER 1.22)
if(GST_gstreamer-1.0_VERSION VERSION_LESS CORVALEN_MIN_GSTREAMER)
  message(FATAL_ERROR "GStreamer ${GST_gstreamer-1.0_VERSION} is too old for the media engine: "
          "it needs GStreamer ${CORVALEN_MIN_GSTREAMER} or later, whose webrtcbin receives the "
          "new tracks a LiveKit server offers in re-used media sections.")
endif()

# webrtcbin's headers come from the unpacked -dev package (scripts/setup-webrtc-headers).
set(CORVALEN_GST_WEBRTC_DIR ${PROJECT_SOURCE_DIR}/.cache/gst-webrtc-dev CACHE PATH
    "Folder with include/gst/webrtc and lib/libgstwebrtc-1.0.so")
if(NOT EXISTS ${CORVALEN_GST_WEBRTC_DIR}/include/gst/webrtc/webrtc.h)
  message(FATAL_ERROR "webrtcbin headers missing: run scripts/setup")
endif()
add_library(corvalen_gst_webrtc INTERFACE)
target_include_directories(corvalen_gst_webrtc SYSTEM INTERFACE ${CORVALEN_GST_WEBRTC_DIR}/include)
# Linked by the installed library's own path (the link name is a symbolic
# link to it): a library in .cache/ would put that folder into the programs'
# run path, which CMake pads with an empty entry (the current folder) for the
# install step to rewrite.
file(REAL_PATH ${CORVALEN_GST_WEBRTC_DIR}/lib/libgstwebrtc-1.0.so CORVALEN_GST_WEBRTC_LIBRARY)
target_link_libraries(corvalen_gst_webrtc INTERFACE ${CORVALEN_GST_WEBRTC_LIBRARY} PkgConfig::GST)

set(LIVEKIT_PROTO ${CMAKE_CURRENT_LIST_DIR}/livekit_signal.proto)
set(LIVEKIT_GEN ${CMAKE_CURRENT_BINARY_DIR}/livekit_gen)
file(MAKE_DIRECTORY ${LIVEKIT_GEN}/voice/livekit)
add_custom_command(
  OUTPUT ${LIVEKIT_GEN}/voice/livekit/livekit_signal.pb.cc ${LIVEKIT_GEN}/voice/livekit/livekit_signal.pb.h
  COMMAND protobuf::protoc --cpp_out=${LIVEKIT_GEN}/voice/livekit -I ${CMAKE_CURRENT_LIST_DIR} ${LIVEKIT_PROTO}
  DEPENDS ${LIVEKIT_PROTO} protobuf::protoc
  COMMENT "protoc livekit_signal.proto")
add_library(corvalen_livekit_proto STATIC ${LIVEKIT_GEN}/voice/livekit/livekit_signal.pb.cc)
target_include_directories(corvalen_livekit_proto SYSTEM PUBLIC ${LIVEKIT_GEN})
target_link_libraries(corvalen_livekit_proto PUBLIC protobuf::libprotobuf-lite)
set_target_properties(corvalen_livekit_proto PROPERTIES POSITION_INDEPENDENT_CODE ON)

target_link_libraries(corvalen_voice PUBLIC corvalen_livekit_proto corvalen_gst_webrtc Qt6::WebSockets)
