# The two-tone test file through dsf2wav at 88.2 and 176.4 kHz: each output must keep
# the tones at their level and the in-band noise far below them; the chunked conversion
# (default threads, and 3 threads, where each worker takes several chunks) must give
# exactly the bytes of the one-pass conversion (--threads 1). The file lasts 1.2345 s:
# seven chunks, the last one short and its end off every chunk boundary. Bad arguments
# and an output that cannot be written must fail and leave no file behind.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
execute_process(COMMAND ${TONE} ${DIR}/in.dsf 1.2345 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dsf2wav_tone failed")
endif()
set(words 108882)  # 32-bit words per channel the tone program writes for 1.2345 s
foreach(rate 88200 176400)
  execute_process(COMMAND ${CONVERT} --threads 1 ${DIR}/in.dsf ${DIR}/one${rate}.wav ${rate} 24 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dsf2wav --threads 1 failed at ${rate} Hz")
  endif()
  file(SIZE ${DIR}/one${rate}.wav bytes)
  math(EXPR expected "44 + ${words} * 32 * ${rate} / 2822400 * 6")
  if(NOT bytes EQUAL expected)
    message(FATAL_ERROR "${rate} Hz: ${bytes} bytes, expected ${expected}")
  endif()
  execute_process(COMMAND ${MEASURE} ${DIR}/one${rate}.wav OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  message(STATUS "${rate} Hz: ${out}")
  string(REGEX MATCH "level ([-+0-9.]+) dB.*SNR ([0-9.]+) dB" hit "${out}")
  if(NOT rc EQUAL 0 OR NOT hit OR CMAKE_MATCH_1 LESS -0.1 OR CMAKE_MATCH_1 GREATER 0.1 OR CMAKE_MATCH_2 LESS 90)
    message(FATAL_ERROR "${rate} Hz: level or in-band SNR out of range")
  endif()
  foreach(threads default 3)
    if(threads STREQUAL "default")
      set(option "")
    else()
      set(option --threads ${threads})
    endif()
    execute_process(COMMAND ${CONVERT} ${option} ${DIR}/in.dsf ${DIR}/many${rate}.wav ${rate} 24 RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dsf2wav (${threads} threads) failed at ${rate} Hz")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIR}/one${rate}.wav ${DIR}/many${rate}.wav
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${rate} Hz: ${threads} threads differ from the one-pass conversion")
    endif()
  endforeach()
endforeach()

# Each failing run: its arguments (comma-separated) and the file it must not leave.
set(fails
    "--threads,0,${DIR}/in.dsf,${DIR}/bad.wav,88200,24|${DIR}/bad.wav"
    "${DIR}/in.dsf,${DIR}/bad.wav,88200,24,--threads|${DIR}/bad.wav"
    "${DIR}/in.dsf,${DIR}/bad.wav,88201,24|${DIR}/bad.wav"
    "${DIR}/one88200.wav,${DIR}/bad.wav,88200,24|${DIR}/bad.wav"
    "${DIR}/in.dsf,${DIR}/missing/out.wav,88200,24|${DIR}/missing/out.wav.part")
foreach(case IN LISTS fails)
  string(REGEX REPLACE "\\|.*" "" args "${case}")
  string(REGEX REPLACE ".*\\|" "" left "${case}")
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${CONVERT} ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0 OR EXISTS ${left} OR EXISTS ${DIR}/bad.wav.part)
    message(FATAL_ERROR "dsf2wav ${args}: expected a failure and no ${left}")
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR})
