CREATE VIEW photos AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  attributes->>'$.DAXIMDAcquisitionMake' AS make,
  attributes->>'$.DAXIMDAcquisitionModel' AS model,
  attributes->>'$.DAXIMDResolutionWidthDPI' AS width,
  attributes->>'$.DAXIMDResolutionHeightDPI' AS height,
  attributes->>'$.DAXIMDISOSpeed' AS iso,
  attributes->>'$.DAXIMDExposureTimeString' AS exposure,
  attributes->>'$.DAXIMDAperture' AS aperture,
  datetime(attributes->>'$.DAXIMDContentCreationDate', 'unixepoch') AS taken,
  attributes->>'$.DAXIMDDescription' AS description,
  iif(partial, error, NULL) AS partial
  FROM files WHERE kind = 'photo' AND (result = 1 OR partial);
CREATE VIEW audio AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  trim(attributes->>'$.DAXIMDCreator') AS artist,
  attributes->>'$.DAXIMDAlbum' AS album,
  attributes->>'$.DAXIMDComposer' AS composer,
  attributes->>'$.DAXIMDMusicalGenre' AS genre,
  attributes->>'$.DAXIMDRecordingYear' AS year,
  attributes->>'$.DAXIMDAudioTrackNumber' AS track,
  attributes->>'$.DAXIMDDurationSecond' AS duration,
  attributes->>'$.DAXIMDAudioBitRate' AS bit_rate,
  attributes->>'$.DAXIMDAudioSampleRate' AS sample_rate,
  attributes->>'$.DAXIMDAudioChannelCount' AS channels,
  attributes->>'$.DAXIMDCodecs' AS codec,
  attributes->>'$.DAXIMDComment' AS comment,
  iif(partial, error, NULL) AS partial
  FROM files WHERE kind = 'audio' AND (result = 1 OR partial);
CREATE VIEW videos AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  attributes->>'$.DAXIMDDurationSecond' AS duration,
  attributes->>'$.DAXIMDResolutionWidthDPI' AS width,
  attributes->>'$.DAXIMDResolutionHeightDPI' AS height,
  trim(attributes->>'$.DAXIMDCodecs') AS codecs,
  attributes->>'$.DAXIMDMediaTypes' AS container,
  attributes->>'$.DAXIMDTotalBitRate' AS bit_rate,
  attributes->>'$.DAXIMDVideoBitRate' AS video_bit_rate,
  attributes->>'$.DAXIMDAudioBitRate' AS audio_bit_rate,
  attributes->>'$.DAXIMDAudioSampleRate' AS sample_rate,
  attributes->>'$.DAXIMDAudioChannelCount' AS channels,
  iif(partial, error, NULL) AS partial
  FROM files WHERE kind = 'video' AND (result = 1 OR partial);
CREATE VIEW playlists AS SELECT id, path_text AS path,
  attributes->>'$.DAXIMDTitle' AS title,
  attributes->>'$.DAXIMDAlbum' AS album,
  trim(attributes->>'$.DAXIMDCreator') AS creator,
  attributes->>'$.DAXIMDDurationSecond' AS duration,
  iif(partial, error, NULL) AS partial
  FROM files WHERE kind = 'playlist' AND (result = 1 OR partial);
CREATE VIEW failures AS SELECT id, path_text AS path, kind, reason, error, log
  FROM files WHERE reason IS NOT NULL AND reason <> 'unsupported';
CREATE VIEW search_text AS SELECT id, json_extract(attributes, '$.DAXIMDTitle') AS title, json_extract(attributes, '$.DAXIMDAlbum') AS album, json_extract(attributes, '$.DAXIMDCreator') AS creator, json_extract(attributes, '$.DAXIMDComposer') AS composer, json_extract(attributes, '$.DAXIMDMusicalGenre') AS genre, json_extract(attributes, '$.DAXIMDComment') AS comment, json_extract(attributes, '$.DAXIMDDescription') AS description, json_extract(attributes, '$.DAXIMDAcquisitionMake') AS make, json_extract(attributes, '$.DAXIMDAcquisitionModel') AS model, path_text AS path FROM files;
CREATE VIRTUAL TABLE search USING fts5(title, album, creator, composer, genre, comment, description, make, model, path, content='search_text', content_rowid='id', tokenize='unicode61 remove_diacritics 2');
